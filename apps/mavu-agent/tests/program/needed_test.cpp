// The built program's start-up libraries: the media ones (libavcodec with its
// seventy dependencies, libavutil, libpulse) are loaded on the first session.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run.hpp"

namespace {

// DT_NEEDED of a 64-bit ELF file, in order; empty when it cannot be read.
// Only the headers and the dynamic section are read: the file is large.
std::vector<std::string> needed(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  auto read = [&](uint64_t off, void* to, size_t n) {
    in.seekg(static_cast<std::streamoff>(off));
    in.read(static_cast<char*>(to), static_cast<std::streamsize>(n));
    return static_cast<bool>(in);
  };
  std::vector<std::string> out;
  Elf64_Ehdr eh;
  if (!read(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return out;
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  if (!read(eh.e_phoff, ph.data(), ph.size() * sizeof(Elf64_Phdr))) return out;
  auto file_offset = [&](uint64_t vaddr) -> uint64_t {
    for (auto& p : ph)
      if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr < p.p_vaddr + p.p_filesz) return vaddr - p.p_vaddr + p.p_offset;
    return UINT64_MAX;
  };
  for (auto& p : ph) {
    if (p.p_type != PT_DYNAMIC) continue;
    std::vector<Elf64_Dyn> dyn(p.p_filesz / sizeof(Elf64_Dyn));
    if (!read(p.p_offset, dyn.data(), dyn.size() * sizeof(Elf64_Dyn))) return out;
    uint64_t strtab = UINT64_MAX;
    for (auto& d : dyn)
      if (d.d_tag == DT_STRTAB) strtab = file_offset(d.d_un.d_ptr);
    if (strtab == UINT64_MAX) return out;
    for (auto& d : dyn) {
      if (d.d_tag != DT_NEEDED) continue;
      in.seekg(static_cast<std::streamoff>(strtab + d.d_un.d_val));
      std::string name;
      if (std::getline(in, name, '\0')) out.push_back(name);
    }
  }
  return out;
}

TEST(StartUp, TheMediaLibrariesAreNotNeededAtStart) {
  auto libs = needed(program_test::agent_exe());
  // Read right: the program needs its C library.
  ASSERT_THAT(libs, ::testing::Contains(::testing::StartsWith("libc.so")));
  EXPECT_THAT(libs, ::testing::Not(::testing::Contains(::testing::StartsWith("libavcodec.so"))));
  EXPECT_THAT(libs, ::testing::Not(::testing::Contains(::testing::StartsWith("libavutil.so"))));
  EXPECT_THAT(libs, ::testing::Not(::testing::Contains(::testing::StartsWith("libpulse"))));
}

}  // namespace
