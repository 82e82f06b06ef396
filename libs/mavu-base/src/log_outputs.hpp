#pragma once
// The outputs behind the logging facade (spdlog stays inside these files).
#include <atomic>
#include <cstdint>
#include <memory>

#include "mavu_base/log_setup.hpp"

namespace mavu_base::log::detail {

// Standard error, written synchronously by the logging caller.
std::shared_ptr<Sink> make_stderr_output();
// The daily rolling file behind a bounded queue and one writer thread.
// Throws Error when the file cannot be opened.
std::shared_ptr<Sink> make_file_output(const FileOutput& out);

inline std::atomic<std::uint64_t> dropped{0};
inline std::atomic<std::uint64_t> written{0};

}  // namespace mavu_base::log::detail
