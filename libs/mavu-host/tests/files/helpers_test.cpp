// The file helpers on temporary trees: listings, trees, upload targets,
// folders, the staging prune, the data-directory fence and the Desktop choice.
#include <dirent.h>

#include <set>
#include <thread>

#include "fixture.hpp"
#include "mavu_base/log_setup.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_testing/eventually.hpp"

namespace mavu_host::files::detail {
// How an upload lists the partial file it opened.
void add_open_part(const TransferId& id, const fs::path& p);
}  // namespace mavu_host::files::detail

namespace files_test {
namespace {

using mavu_proto::FileReply;
namespace fr = mavu_proto::file_reply;

// std::get throws when the reply is of another kind, so a test that expected a listing ends here
// instead of going on with nothing.
fr::Listing listing(std::string_view path) {
  auto [r, tail] = files::list(path);
  return std::get<fr::Listing>(r);
}
fr::Tree tree_of(std::string_view path) { return std::get<fr::Tree>(files::tree(path)); }

std::vector<std::string> names(const fr::Listing& l) {
  std::vector<std::string> out;
  for (auto& e : l.entries) out.push_back(e.name);
  return out;
}

TEST_F(Places, ListingStopsAtThreeThousandVisibleEntries) {
  // Both sides of the limit: 3,000 files fit exactly and must not be flagged, 3,001 give 3,000
  // entries and the flag. The 51 hidden and partial files lie in the same folder to show that they
  // do not use up the limit; if they counted, the first case would be flagged too.
  for (int n : {3000, 3001}) {
    auto dir = tmp / ("many" + std::to_string(n));
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) touch(dir / ("f" + std::to_string(i)));
    for (int i = 0; i < 50; ++i) touch(dir / (".hidden" + std::to_string(i)));
    touch(dir / "x.bin.0a1b2c3d4e5f.mavu-part");
    auto l = listing(dir.string());
    EXPECT_EQ(l.entries.size(), 3000u) << n;
    EXPECT_EQ(l.truncated, n > 3000) << n;
  }
}

TEST_F(Places, FoldersFirstThenLowerCasedNamesKeepingDirectoryOrder) {
  auto dir = tmp / "sort";
  fs::create_directories(dir / "z");
  touch(dir / "b");
  touch(dir / "A");
  touch(dir / "a");
  // The order the directory gives A and a in is the order they keep.
  std::vector<std::string> raw;
  // "A" and "a" are equal once lower-cased, so only a stable sort leaves them as the directory
  // gave them. That order depends on the file system and is therefore read here, not assumed. The
  // file system must tell case apart, or the two names would be one file.
  DIR* d = ::opendir(dir.c_str());
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "A" || n == "a") raw.push_back(n);
  }
  ::closedir(d);
  auto l = listing(dir.string());
  ASSERT_EQ(l.entries.size(), 4u);
  // "z" leads although it is last by name, because it is the one folder; the two equal names
  // follow in raw order, then "b".
  EXPECT_EQ(names(l), (std::vector<std::string>{"z", raw[0], raw[1], "b"}));
  EXPECT_TRUE(l.entries[0].is_dir);
  EXPECT_EQ(l.parent, tmp.path().string());
}

TEST_F(Places, LowerCasingIsFullUnicodeAndComparesBytes) {
  EXPECT_EQ(files::lower_name("\xC4\xB0"), "i\xCC\x87");  // İ becomes two code points
  // The literals are split because a hex escape takes every hex digit after it: without the break
  // the "C" of "COLE" would become part of the escape.
  EXPECT_EQ(files::lower_name("\xC3\x89""COLE"), "\xC3\xA9""cole");
  auto dir = tmp / "uni";
  // The two accented names share their first three bytes once lower-cased (C3 A9, then "t"); the
  // next byte decides, 61 for "a" against C3 for the accented letter, so the longer "étage" comes
  // first.
  for (const char* n : {"\xC3\x89t\xC3\xA9", "Zebra", "eta", "\xC3\xA9tage"}) touch(dir / n);
  auto l = listing(dir.string());
  // "eta" < "zebra" < "été"/"étage" by bytes (0xC3 sorts after ASCII).
  EXPECT_EQ(names(l), (std::vector<std::string>{"eta", "Zebra", "\xC3\xA9tage", "\xC3\x89t\xC3\xA9"}));
}

TEST_F(Places, RootsListingWithoutDownloadsAndParents) {
  // A root whose folder is missing gets no row. The others keep their order, and the labels in the
  // reply's tail match the entries by index, so a label left behind for Downloads would shift all
  // four.
  fs::remove_all(home / "Downloads");
  auto [r, tail] = files::list("");
  auto l = std::get<fr::Listing>(r);
  EXPECT_FALSE(l.parent);
  std::vector<std::string> paths;
  for (auto& e : l.entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (std::vector<std::string>{(home / "Desktop").string(), (home / "Documents").string(),
                                             home.string(), "/"}));
  auto labels = std::get<mavu_proto::RootLabels>(tail);
  ASSERT_EQ(labels.size(), 4u);
  EXPECT_EQ(labels[0]->key, "files-root-desktop");
  EXPECT_EQ(labels[1]->key, "files-root-documents-mac");
  EXPECT_EQ(labels[2]->key, "files-root-home");
  EXPECT_EQ(labels[3]->key, "files-root-disk");

  // The parent of "/" is an empty path and not absent: the empty path is what lists the roots, so
  // going up from the disk leads back there. The roots listing itself has no parent at all.
  EXPECT_EQ(listing("/").parent, std::string());
  files::Settings no_home;
  // An environment without HOME. The error's text has no key, so key_of gives its plain words
  // behind "plain:".
  no_home.env = mavu_base::Env::table({});
  files::configure(no_home);
  EXPECT_EQ(error_key([] { files::list(""); }), "plain:no home folder");
}

TEST_F(Places, ListingAndTreeFailures) {
  touch(tmp / "plain.txt", 3);
  EXPECT_EQ(error_key([&] { files::list((tmp / "plain.txt").string()); }), "files-cannot-open");
  EXPECT_EQ(error_key([&] { files::list("relative/path"); }), "files-bad-path");
  // The length is given because a string built from the bare literal would stop at the zero byte
  // and ask for "/a", a well-formed path that would fail in another way.
  EXPECT_EQ(error_key([&] { files::list(std::string("/a\0b", 4)); }), "files-bad-path");
  EXPECT_EQ(error_key([&] { files::tree((tmp / "plain.txt").string()); }), "files-not-a-folder");
  EXPECT_EQ(error_key([&] { files::tree((tmp / "missing").string()); }), "files-cannot-open");
}

TEST_F(Places, TreeStopsAtTwentyThousandFiles) {
  auto dir = tmp / "big";
  fs::create_directories(dir / "sub");
  // Even numbers go to the top folder and odd ones to "sub", 10,001 and 10,000 files. Neither
  // folder reaches the limit alone, so the limit has to count over the whole walk.
  for (int i = 0; i < 20'001; ++i) {
    auto p = (i % 2 ? dir / "sub" : dir) / ("f" + std::to_string(i));
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY, 0644);
    ::close(fd);
  }
  auto t = tree_of(dir.string());
  EXPECT_EQ(t.files.size(), 20'000u);
  EXPECT_TRUE(t.truncated);
  EXPECT_EQ(t.root, "big");
}

TEST_F(Places, TreeSkipsLinksHiddenNamesAndPartialFiles) {
  auto dir = tmp / "walk";
  touch(dir / "a.txt", 5);
  touch(dir / "sub" / "b.txt", 7);
  touch(dir / ".hidden" / "secret.txt", 1);
  touch(dir / ".DS_Store", 1);
  touch(dir / "sub" / "c.bin.0a1b2c3d4e5f.mavu-part", 1);
  // The link's target is relative to the folder that holds it, so "loop" leads back to "walk", and
  // "up" leads to a folder that contains "walk". A walk that followed either would come round to
  // its own start.
  fs::create_directory_symlink("..", dir / "sub" / "loop");
  fs::create_directory_symlink(tmp.path(), dir / "up");
  fs::create_symlink(dir / "a.txt", dir / "alias.txt");
  auto t = tree_of(dir.string());
  std::set<std::string> rels;
  for (auto& f : t.files) rels.insert(f.rel_path);
  EXPECT_EQ(rels, (std::set<std::string>{"a.txt", "sub/b.txt"}));
  EXPECT_FALSE(t.truncated);
  for (auto& f : t.files) {
    if (f.rel_path == "sub/b.txt") {
      EXPECT_EQ(f.size, 7u);
      EXPECT_EQ(f.path, (dir / "sub" / "b.txt").string());
    }
  }
  // A listing keeps links that a tree skips, so only the hidden names are checked here.
  auto l = listing(dir.string());
  for (auto& e : l.entries) {
    EXPECT_FALSE(files::hidden_name(e.name)) << e.name;
  }
}

TEST_F(Places, UploadTargetsOfConcurrentTransfers) {
  auto dest = tmp / "dest";
  fs::create_directories(dest / "a");
  files::TransferId t1{1}, t2{2};
  // "a" is there before the batch starts, so the batch gets "a (1)" and stays with it: its next
  // file goes to the same folder and is not numbered again. The second batch finds that name taken
  // and gets "a (2)".
  EXPECT_EQ(files::put_target(dest, t1, "a/x.txt"), dest / "a (1)" / "x.txt");
  // A backslash separates folders just as a slash does.
  EXPECT_EQ(files::put_target(dest, t1, "a\\y.txt"), dest / "a (1)" / "y.txt");
  EXPECT_EQ(files::put_target(dest, t2, "a/z.txt"), dest / "a (2)" / "z.txt");
  // The "." and ".." parts are dropped, which leaves "a/z.txt". That is the file asked for just
  // before, and the same batch gets the same target again.
  EXPECT_EQ(files::put_target(dest, t2, "../a/./z.txt"), dest / "a (2)" / "z.txt");

  // Many transfers at once never share a new name.
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves; the results need no lock.
  std::vector<fs::path> got(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      files::TransferId id{static_cast<uint8_t>(100 + i)};
      got[static_cast<size_t>(i)] = files::put_target(dest, id, "b.txt");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<fs::path>(got.begin(), got.end()).size(), 16u);

  // Once the ".." parts are dropped no name is left, which is refused and does not fall back to
  // the folder itself.
  EXPECT_EQ(error_key([&] { files::put_target(dest, t1, "../.."); }), "files-bad-name");
  std::string deep;
  // Builds a path of 65 folders and a file name, deeper than an upload may go.
  for (int i = 0; i < 65; ++i) deep += "d/";
  EXPECT_EQ(error_key([&] { files::put_target(dest, files::TransferId{9}, deep + "f"); }), "files-bad-name");
}

TEST_F(Places, UploadTargetsAgeOutAfterADayAndDanglingLinksAreTaken) {
  auto dest = tmp / "age";
  fs::create_directories(dest);
  // A check that follows the link would find nothing and call the name free, yet a file written
  // there would land at the link's target. The name counts as taken, so the batch gets "r
  // (1).txt".
  fs::create_symlink(tmp / "nowhere", dest / "r.txt");
  files::TransferId id{7};
  EXPECT_EQ(files::put_target(dest, id, "r.txt"), dest / "r (1).txt");
  // The target now exists on disk. The batch must still get it back while it is remembered, since
  // it is the batch's own file and no collision.
  touch(dest / "r (1).txt");
  clock->advance(std::chrono::seconds(86'399));
  EXPECT_EQ(files::put_target(dest, id, "r.txt"), dest / "r (1).txt") << "used again: kept and refreshed";
  // The age runs from the last use, not the first: the request one second before the day was over
  // started it anew. After 86,400 more seconds the choice is gone, and with both earlier names
  // taken the next free one is "r (2).txt".
  clock->advance(std::chrono::seconds(86'400));
  EXPECT_EQ(files::put_target(dest, id, "r.txt"), dest / "r (2).txt") << "a day unused: forgotten";
}

TEST_F(Places, PartialFilesAndAbandon) {
  // Seven bytes are set, but the partial name takes only the first six: 0x99 does not show in it.
  files::TransferId id{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x99};
  EXPECT_EQ(files::part_path("/u/Downloads/Mavu/report.pdf", id),
            fs::path("/u/Downloads/Mavu/report.pdf.0a1b2c3d4e5f.mavu-part"));
  EXPECT_EQ(files::hex_id(std::vector<uint8_t>{0x0a, 0xff}), "0aff");
  files::abandon(files::TransferId{0x42});  // nothing listed: no harm

  // Abandon deletes the batch's listed partial files, a link among them as a
  // link; what is not a partial file, and other batches, stay.
  auto dir = tmp / "ab";
  const auto part = files::part_path(dir / "a.bin", id);
  const auto link = files::part_path(dir / "l.bin", id);
  const files::TransferId other{0x77};
  const auto others = files::part_path(dir / "a.bin", other);
  touch(part, 5);
  touch(dir / "keep.txt", 3);
  touch(others, 4);
  fs::create_symlink(dir / "keep.txt", link);
  // keep.txt is listed on purpose: being on the batch's list is not enough for a file to be
  // deleted, its name must also be that of a partial file.
  for (const auto& p : {part, link, dir / "keep.txt"}) files::detail::add_open_part(id, p);
  files::detail::add_open_part(other, others);
  files::abandon(id);
  // symlink_status asks about the name itself; a plain exists would follow a link and answer for
  // its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_EQ(fs::file_size(dir / "keep.txt"), 3u);
  EXPECT_EQ(fs::file_size(others), 4u);
  EXPECT_TRUE(files::open_parts(id).empty());
  EXPECT_EQ(files::open_parts(other), std::vector<fs::path>{others});
}

TEST_F(Places, MakeFolderCases) {
  touch(tmp / "taken");
  // want is the key of the expected error, "" where the folder must be made.
  struct Case {
    std::string parent, name, want;
  } cases[] = {
      {tmp.path().string(), "new", ""},
      {tmp.path().string(), "  spaced  ", ""},
      {tmp.path().string(), "a/b", "files-bad-folder-name"},
      {tmp.path().string(), "   ", "files-bad-folder-name"},
      {tmp.path().string(), "trailing.", "files-bad-folder-name"},
      {tmp.path().string(), "taken", "files-name-taken"},
      {"relative", "x", "files-bad-path"},
      {(tmp / "missing").string(), "x", "files-cannot-make-folder"},
      {data.string(), "x", "files-cannot-make-folder"},
  };
  // Spaces around a name are cut, so "  spaced  " makes "spaced" and three spaces leave no name. A
  // missing parent is not created along the way, and the data directory gives the same answer as a
  // missing parent.
  for (auto& c : cases) {
    EXPECT_EQ(error_key([&] { files::make_dir(c.parent, c.name); }), c.want) << c.parent << " " << c.name;
  }
  EXPECT_TRUE(fs::is_directory(tmp / "new"));
  EXPECT_TRUE(fs::is_directory(tmp / "spaced"));
}

TEST_F(Places, RenameNeverReplacesAFileThatAppeared) {
  auto dir = tmp / "ren";
  touch(dir / "part", 4);
  touch(dir / "f.txt", 9);
  touch(dir / "f (1).txt", 8);
  // Both f.txt and f (1).txt exist, so the file lands on f (2).txt. The sizes 9, 8 and 4 tell the
  // three files apart and show that none was overwritten.
  auto to = files::rename_free(dir / "part", dir, "f.txt");
  EXPECT_EQ(to, dir / "f (2).txt");
  EXPECT_EQ(fs::file_size(dir / "f.txt"), 9u);
  EXPECT_EQ(fs::file_size(dir / "f (1).txt"), 8u);
  EXPECT_EQ(fs::file_size(to), 4u);
}

TEST_F(Places, StagePruneKeepsADayOldEntryAndRemovesOlder) {
  auto stage = tmp / "stage";
  // A fixed wall time makes the ages below exact to the second; on the real clock the entry of
  // just one day could slip over the limit while the test runs.
  clock->set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(2'000'000'000)));
  // Sets both times of an entry to secs before the fixed wall time; a negative value puts them in
  // the future.
  auto age = [&](const fs::path& p, int64_t secs) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = 2'000'000'000 - secs;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
  };
  touch(stage / "exact" / "f");
  touch(stage / "older" / "f");
  touch(stage / "future" / "f");
  // The ages are set after the files are in place, because creating a file in a folder renews that
  // folder's modification time. 86,400 seconds is still kept, 86,401 is not.
  age(stage / "exact", 86'400);
  age(stage / "older", 86'401);
  age(stage / "future", -100);
  files::prune_stage(stage);
  EXPECT_TRUE(fs::exists(stage / "exact"));
  EXPECT_FALSE(fs::exists(stage / "older"));
  EXPECT_TRUE(fs::exists(stage / "future"));
  files::prune_stage(tmp / "no-stage");  // unreadable: nothing happens
}

TEST_F(Places, DataDirectoryIsRefusedEverywhere) {
  fs::create_directory_symlink(data, tmp / "via-link");
  fs::create_directories(tmp / "parent");
  // The fence has to hold for the folder, a file in it, both through a link, and a path in it that
  // does not exist yet, as a new upload's would be.
  for (auto p : {data, data / "identity.bin", tmp / "via-link", tmp / "via-link" / "identity.bin",
                 data / "new" / "deeper"}) {
    EXPECT_TRUE(files::in_data_dir(p)) << p;
  }
  // The name only begins like the data directory's, so it must stay reachable.
  EXPECT_FALSE(files::in_data_dir(tmp / "data-other"));
  EXPECT_FALSE(files::in_data_dir(home));
  for (auto p : {data, tmp / "via-link"}) {
    EXPECT_EQ(error_key([&] { files::list(p.string()); }), "files-cannot-open") << p;
    EXPECT_EQ(error_key([&] { files::tree(p.string()); }), "files-cannot-open") << p;
    EXPECT_EQ(error_key([&] { files::open_for_download(p / "identity.bin"); }), "files-cannot-open") << p;
    EXPECT_EQ(error_key([&] { files::make_dir(p.string(), "x"); }), "files-cannot-make-folder") << p;
  }
  // A tree of the data directory's parent walks past it.
  touch(tmp / "outside.txt");
  // The walk meets the data directory by its real name and through the link. That outside.txt is
  // found shows that the walk did go on and was not simply refused.
  auto t = tree_of(tmp.path().string());
  for (auto& f : t.files) {
    EXPECT_EQ(f.path.find(data.string()), std::string::npos) << f.path;
  }
  bool saw_outside = false;
  for (auto& f : t.files) saw_outside |= f.rel_path == "outside.txt";
  EXPECT_TRUE(saw_outside);
}

TEST_F(Places, DownloadOpeningRefusesFifosFoldersAndGivesTimes) {
  auto fifo = tmp / "pipe";
  // Opening a fifo for reading blocks until a writer comes, and there is none here, so an ordinary
  // open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_key([&] { files::open_for_download(fifo); }), "files-not-a-file") << "and no hang";
  EXPECT_EQ(error_key([&] { files::open_for_download(tmp.path()); }), "files-not-a-file");
  EXPECT_EQ(error_key([&] { files::open_for_download(tmp / "missing"); }), "files-cannot-open");
  auto old = tmp / "old.txt";
  touch(old, 3);
  // Both times lie 1,000 seconds before 1970; they are given as zero, not as a wrapped or negative
  // value.
  struct timespec ts[2] = {{-1000, 5}, {-1000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), ts, 0), 0);
  auto o = files::open_for_download(old);
  EXPECT_EQ(o.size, 3u);
  EXPECT_EQ(o.meta, (mavu_proto::FileMeta{0, 0}));
}

// ---- the Desktop choice, on the clock seam

class DesktopChoice : public Places {
 protected:
  // Guards release and grant, which the test thread sets and the probe reads on a blocking thread.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  bool grant = true;
  std::atomic<int> probes{0};
  // Last: its blocking threads are joined before the probe's state goes.
  mavu_rt::Runtime runtime{mavu_rt::RuntimeOptions{.threads = 2, .max_blocking_threads = 4, .name = "desk"}};

  // Reached through set_up_home, which SetUp calls once the object is complete, so this override
  // is the one used. Each probe counts itself and then holds its thread until answer_prompt lets
  // it go.
  files::Settings make_settings() override {
    auto s = Home::make_settings();
    s.desktop_probe = [this](const fs::path&) {
      ++probes;
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return release; });
      return grant;
    };
    return s;
  }
  void open_prompt() {
    std::lock_guard lk(mu);
    release = false;
  }
  // The answer and its release are set under one lock, so a waking probe cannot see the release
  // with the old answer.
  void answer_prompt(bool granted) {
    std::lock_guard lk(mu);
    grant = granted;
    release = true;
    cv.notify_all();
  }
  // A probe may still be waiting for its answer. It is let go first, because the runtime joins its
  // blocking threads when it is destroyed and would wait for that probe forever.
  void TearDown() override {
    answer_prompt(false);
    Places::TearDown();
  }
};

TEST_F(DesktopChoice, UnansweredPromptSendsBatchesToDownloadsForADay) {
  mavu_base::log::Capture logs("warn");
  auto warnings = [&] {
    size_t n = 0;
    for (auto& r : logs.records()) n += r.message == "no answer about the desktop folder (permission prompt?): saving in Downloads";
    return n;
  };
  files::TransferId first{0xd1}, second{0xd2}, third{0xd3};
  // Spawned and not awaited, since the answer depends on the clock that this thread has to move.
  auto pending = runtime.spawn(files::desktop_for(first));
  // The probe runs on the blocking pool: it has started before the clock moves.
  ASSERT_TRUE(mavu_testing::eventually([&] { return clock->watchers() > 0 && probes.load() == 1; }))
      << pending.is_finished() << " probes " << probes.load();
  // The wait is four seconds: at 3,999 ms the batch is still undecided, one millisecond more
  // decides it for Downloads.
  clock->advance(std::chrono::milliseconds(3999));
  EXPECT_FALSE(pending.is_finished());
  clock->advance(std::chrono::milliseconds(1));
  auto got = runtime.block_on(pending.join());
  EXPECT_FALSE(got);
  EXPECT_EQ(warnings(), 1u);

  // The probe still hangs: a new batch goes to Downloads at once, silently.
  EXPECT_FALSE(runtime.block_on(files::desktop_for(second)));
  EXPECT_EQ(warnings(), 1u);
  EXPECT_EQ(probes.load(), 1);

  answer_prompt(true);
  // Each try takes a new id. A batch's answer is kept, so a try made before the probe came back
  // would go on answering Downloads however often it was repeated.
  uint8_t next = 0;
  ASSERT_TRUE(mavu_testing::eventually([&] {
    // Once the probe returned, a new batch probes again and gets the Desktop.
    return runtime.block_on(files::desktop_for(files::TransferId{0xd4, ++next})) ==
           std::optional<fs::path>(home / "Desktop");
  }));
  // Two in all: the tries made while the first probe still hung started no probe of their own.
  EXPECT_EQ(probes.load(), 2);
  EXPECT_FALSE(runtime.block_on(files::desktop_for(first))) << "decided once per batch";
  (void)third;
}

}  // namespace
}  // namespace files_test
