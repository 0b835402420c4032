/*
 * Tests FileReplacement, which writes a target through a temporary: create() prepares it,
 * writeAndCommit() puts the bytes in place, and a replacement that ends uncommitted removes its
 * temporary and leaves the target as it was. Parameterized cases cover the kinds of target (plain
 * files, link chains, devices, directories, loops) and links in shared folders, while single tests
 * cover kept permissions, FIFOs, abandonment, SIGKILL, a full file system, stop signals and
 * namesSameFile. Tests that need the named temporary run in a forked child whose /proc is hidden,
 * where no unnamed file can be reopened by name. Forked children report back through a pipe or
 * their exit status.
 */
#include "app/file_replacement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/coefficient_dump.h"
#include "tests/support/fault_files.h"

namespace howl {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::readBytes;
using testing::writeBytes;

// What a target is before the replacement, and what must hold afterwards.
struct TargetCase {
  // Also the test's name suffix, through the generator at the end of INSTANTIATE_TEST_SUITE_P, so
  // each must be unique and made of letters and digits only.
  const char* name;
  // Prepares the folder; returns the target to write, or "" to skip the case
  // (with the reason in `skip`).
  std::function<fs::path(const ScratchFolder&, std::string& skip)> prepare;
  const char* writtenTo;           // where the new bytes must be found ("" for none)
  fs::file_type kindAfter;         // of the target as named, not followed
  const char* error;               // expected reason, "" for success
  // Every entry of the scratch folder after the attempt; comparing the whole set is what shows
  // that no temporary was left beside the target.
  std::set<std::string> namesAfter;
};

// Lets gtest report a parameter by its case name instead of dumping the struct's bytes,
// std::function included.
void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class ReplacingATarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ReplacingATarget, WritesWholeOrNotAtAllAndLeavesNothingBeside) {
  const TargetCase& c = GetParam();
  ScratchFolder folder("howl_replace");
  std::string skip;
  // A prepare function that cannot build its target (the character device without the rights to
  // make one) leaves a reason in `skip` instead.
  const fs::path target = c.prepare(folder, skip);
  if (!skip.empty()) {
    GTEST_SKIP() << skip;
  }

  FileReplacement file(target);
  std::optional<std::string> error = file.create();
  // writeAndCommit runs only when create() gave no error, so `error` holds the reason of whichever
  // step failed first.
  if (!error.has_value()) error = file.writeAndCommit("new bytes\r\n");

  // The expected reason is matched as a substring of the system's error text, e.g. "Is a
  // directory" for the Directory case.
  if (*c.error != '\0') {
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(c.error), std::string::npos) << *error;
  } else {
    ASSERT_EQ(error, std::nullopt) << error.value_or("");
  }
  // Cases with no written file (the device, the failures) read nothing back.
  if (*c.writtenTo != '\0') {
    EXPECT_EQ(readBytes(folder / c.writtenTo), "new bytes\r\n");
  }
  // symlink_status looks at the name itself, so a link target must still be a link: the bytes went
  // to the file it names, and the link was not replaced by a regular file.
  EXPECT_EQ(fs::symlink_status(target).type(), c.kindAfter);
  EXPECT_EQ(folder.names(), c.namesAfter);
}

// Mode 0640 differs from a usual default, so the permissions test can tell whether the mode
// survived the commit.
fs::path plainFile(const ScratchFolder& folder, std::string&) {
  writeBytes(folder / "out.txt", "previous");
  fs::permissions(folder / "out.txt", fs::perms(0640));
  return folder / "out.txt";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReplacingATarget,
    ::testing::Values(
        TargetCase{"NewFile",
                   [](const ScratchFolder& f, std::string&) { return f / "out.txt"; },
                   "out.txt", fs::file_type::regular, "", {"out.txt"}},
        TargetCase{"ExistingFile", plainFile, "out.txt", fs::file_type::regular, "",
                   {"out.txt"}},
        TargetCase{"SymlinkToAFile",
                   [](const ScratchFolder& f, std::string&) {
                     writeBytes(f / "real.txt", "previous");
                     fs::create_symlink("real.txt", f / "link.txt");
                     return f / "link.txt";
                   },
                   "real.txt", fs::file_type::symlink, "", {"link.txt", "real.txt"}},
        TargetCase{"DanglingSymlink",
                   [](const ScratchFolder& f, std::string&) {
                     // A dangling link: the replacement creates the file it names, later.txt, and
                     // keeps the link.
                     fs::create_symlink("later.txt", f / "link.txt");
                     return f / "link.txt";
                   },
                   "later.txt", fs::file_type::symlink, "", {"later.txt", "link.txt"}},
        TargetCase{"ChainThroughALinkedFolder",
                   [](const ScratchFolder& f, std::string&) {
                     fs::create_directory(f / "real");
                     fs::create_directory_symlink("real", f / "alias");
                     writeBytes(f / "real" / "data.txt", "previous");
                     // second.txt names first.txt, which names alias/data.txt, with alias a link
                     // to the folder real; the bytes must land in real/data.txt and every link on
                     // the way must stay.
                     fs::create_symlink("alias/data.txt", f / "first.txt");
                     fs::create_symlink("first.txt", f / "second.txt");
                     return f / "second.txt";
                   },
                   "real/data.txt", fs::file_type::symlink, "",
                   {"alias", "first.txt", "real", "second.txt"}},
        TargetCase{"CharacterDevice",
                   [](const ScratchFolder& f, std::string& skip) {
                     // makeNullDevice returns a reason when it cannot make the node, which turns
                     // this case into a skip.
                     skip = testing::makeNullDevice(f / "null");
                     return f / "null";
                   },
                   "", fs::file_type::character, "", {"null"}},
        TargetCase{"Directory",
                   [](const ScratchFolder& f, std::string&) {
                     fs::create_directory(f / "out.txt");
                     return f / "out.txt";
                   },
                   "", fs::file_type::directory, "Is a directory", {"out.txt"}},
        TargetCase{"MissingFolder",
                   [](const ScratchFolder& f, std::string&) { return f / "no" / "out.txt"; },
                   "", fs::file_type::not_found, "No such file or directory", {}},
        TargetCase{"SymlinkLoop",
                   [](const ScratchFolder& f, std::string&) {
                     // a and b name each other, so resolving never ends; the error must mention
                     // symbolic links and both links must remain.
                     fs::create_symlink("b", f / "a");
                     fs::create_symlink("a", f / "b");
                     return f / "a";
                   },
                   "", fs::file_type::symlink, "symbolic links", {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileReplacement, ReplacedFileKeepsItsPermissions) {
  ScratchFolder folder("howl_replace");
  std::string unused;
  const fs::path target = plainFile(folder, unused);
  FileReplacement file(target);
  ASSERT_EQ(file.create(), std::nullopt);
  ASSERT_EQ(file.writeAndCommit("x"), std::nullopt);
  // A replacement that did not copy the mode would show the new file's own mode here instead of
  // 0640.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
}

TEST(FileReplacement, FifoIsWrittenThroughToItsReader) {
  ScratchFolder folder("howl_replace");
  const fs::path fifo = folder / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // Opening a FIFO blocks until both ends are open, so the reader runs on its own thread and is
  // started before the writer opens the pipe.
  auto reader = std::async(std::launch::async, [&] { return readBytes(fifo); });
  FileReplacement file(fifo);
  ASSERT_EQ(file.create(), std::nullopt);
  // A FIFO has no contents to keep, so the bytes go straight into it, and the FIFO itself stays in
  // place with nothing beside it.
  EXPECT_TRUE(file.writesThrough());
  ASSERT_EQ(file.writeAndCommit("through the pipe"), std::nullopt);
  EXPECT_EQ(reader.get(), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(folder.names(), std::set<std::string>{"pipe"});
}

// Runs `body` in a child process whose /proc is hidden (a private mount
// namespace with an empty tmpfs over it), where no unnamed file can be
// reopened by name and the named temporary is used. Returns why it could
// not run, or "" after the child's assertions passed.
std::string withoutUnnamedFiles(const std::function<void()>& body) {
  // One verdict byte comes back through this pipe: 'n' when /proc could not be hidden, 'f' when
  // the body's assertions failed, 'p' when they passed.
  int ready[2];
  if (pipe(ready) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    char verdict = 'n';
    // unshare gives the child its own mount namespace; making / recursively private keeps the
    // tmpfs from showing in the parent's namespace, and the tiny tmpfs then hides /proc. Without
    // the rights for this the child answers 'n'.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, "size=4k") != 0) {
      [[maybe_unused]] auto w = ::write(ready[1], &verdict, 1);
      // _exit ends the child without running the rest of the test program or its exit handlers,
      // which belong to the parent.
      _exit(0);
    }
    body();
    // The child's failures print in its own output but do not count in the parent, so they are
    // carried back as 'f'.
    verdict = ::testing::Test::HasFailure() ? 'f' : 'p';
    [[maybe_unused]] auto w = ::write(ready[1], &verdict, 1);
    _exit(0);
  }
  // Closing the parent's write end lets the read below see end of file if the child dies before
  // writing, which makes `told` false.
  close(ready[1]);
  char verdict = 'n';
  const bool told = ::read(ready[0], &verdict, 1) == 1;
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // No byte and 'n' both mean the child could not hide /proc; the caller turns the returned reason
  // into a skip.
  if (!told || verdict == 'n') return "cannot hide /proc in a mount namespace of its own";
  EXPECT_EQ(verdict, 'p') << "the child's assertions failed (see above)";
  return {};
}

// The temporary exists only between create() and commit(); abandoning it
// (an exception, an early return) removes it and leaves the target alone.
// Where unnamed files are offered it never shows in the folder at all.
void abandonAReplacement(bool unnamed) {
  ScratchFolder folder("howl_replace");
  writeBytes(folder / "out.txt", "previous");
  fs::path temporary;
  {
    FileReplacement file(folder / "out.txt");
    ASSERT_EQ(file.create(), std::nullopt);
    // writePath is a path under which the temporary can be opened again; here writeBytes writes
    // through it directly.
    temporary = file.writePath();
    writeBytes(temporary, "half a file");
    // An unnamed temporary never shows in the folder; a named one sits in the target's own folder
    // until the replacement ends.
    if (unnamed) {
      EXPECT_EQ(folder.names(), std::set<std::string>{"out.txt"});
    } else {
      EXPECT_EQ(temporary.parent_path(), folder.path());
      EXPECT_EQ(folder.names(), (std::set<std::string>{"out.txt", temporary.filename().string()}));
    }
    EXPECT_EQ(readBytes(temporary), "half a file");
  }
  // Leaving the scope destroys the uncommitted replacement, which must remove the temporary and
  // keep the target's previous bytes.
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(readBytes(folder / "out.txt"), "previous");
  EXPECT_EQ(folder.names(), std::set<std::string>{"out.txt"});
}

// Written, committed: the new bytes under the target's name, nothing beside.
void replaceAFile(bool unnamed) {
  ScratchFolder folder("howl_replace");
  writeBytes(folder / "out.txt", "previous");
  FileReplacement file(folder / "out.txt");
  ASSERT_EQ(file.create(), std::nullopt);
  // The temporary lies in the target's folder exactly when it is the named one.
  EXPECT_EQ(file.writePath().parent_path() == folder.path(), !unnamed) << file.writePath();
  ASSERT_EQ(file.writeAndCommit("new"), std::nullopt);
  EXPECT_EQ(readBytes(folder / "out.txt"), "new");
  EXPECT_EQ(folder.names(), std::set<std::string>{"out.txt"});
}

TEST(FileReplacement, AbandonedReplacementLeavesTheTargetUntouched) {
  // The first run uses unnamed files where the system offers them; the second forces the named
  // temporary in a child.
  abandonAReplacement(true);
  if (const std::string skip = withoutUnnamedFiles([] { abandonAReplacement(false); });
      !skip.empty()) {
    GTEST_SKIP() << "named temporary: " << skip;
  }
}

TEST(FileReplacement, CommitPutsTheNewFileInPlaceWithNothingBeside) {
  // Same pattern as above: unnamed temporary first, then the named one in a child with /proc
  // hidden.
  replaceAFile(true);
  if (const std::string skip = withoutUnnamedFiles([] { replaceAFile(false); }); !skip.empty()) {
    GTEST_SKIP() << "named temporary: " << skip;
  }
}

// The temporary never takes a name the command uses for something else,
// whether that file exists or not.
TEST(FileReplacement, TemporaryNeverEqualsAnotherPathOfTheCommand) {
  // Each of 50 probes is given the paths of all earlier probes, and each probe's temporary is gone
  // again by the next iteration, so the final create() must avoid names that exist neither as
  // files nor as its own choice. Only the named temporary has a name, hence the hidden /proc.
  const auto check = [] {
    ScratchFolder folder("howl_replace");
    std::vector<fs::path> others;
    for (int i = 0; i < 50; ++i) {
      FileReplacement probe(folder / "out.wav");
      ASSERT_EQ(probe.create(others), std::nullopt);
      others.push_back(probe.writePath());  // removed again when probe ends
    }
    FileReplacement file(folder / "out.wav");
    ASSERT_EQ(file.create(others), std::nullopt);
    for (const fs::path& other : others) EXPECT_NE(file.writePath(), other);
  };
  if (const std::string skip = withoutUnnamedFiles(check); !skip.empty()) GTEST_SKIP() << skip;
}

// SIGKILL gives no chance to clean up: an unnamed temporary goes with the
// process, a named one (where there are no unnamed files) stays.
TEST(FileReplacement, KilledProcessLeavesNothingBeside) {
  ScratchFolder folder("howl_replace_kill");
  writeBytes(folder / "out.wav", "previous");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    FileReplacement file(folder / "out.wav");
    // create() returns an error text on failure, which counts as true here and ends the child with
    // code 3.
    if (file.create()) _exit(3);
    // One MiB in the temporary before the kill, so a leftover file would be hard to miss.
    writeBytes(file.writePath(), std::string(1 << 20, 'h'));
    [[maybe_unused]] auto w = ::write(ready[1], "w", 1);
    // The child waits with its temporary open until SIGKILL arrives; _exit(4) is reached only if
    // pause returns.
    pause();
    _exit(4);
  }
  close(ready[1]);
  char written = 0;
  ASSERT_EQ(::read(ready[0], &written, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Nothing but the target remains, and its previous bytes are kept, even though no destructor
  // ran.
  EXPECT_EQ(folder.names(), std::set<std::string>{"out.wav"});
  EXPECT_EQ(readBytes(folder / "out.wav"), "previous");
}

// Another user's symbolic link in a folder that is sticky and writable by
// everyone (/tmp) is not followed: root's output would otherwise replace
// whatever file the link's owner chose. Any other link is followed.
struct SharedFolderCase {
  const char* name;
  fs::perms folderMode;
  bool folderOwnedByLinkOwner;
  bool linkOfAnotherUser;
  // Whether the replacement is expected to follow the link and overwrite the file it names.
  bool followed;
};

void PrintTo(const SharedFolderCase& c, std::ostream* out) { *out << c.name; }

class LinkInASharedFolder : public ::testing::TestWithParam<SharedFolderCase> {};

constexpr uid_t kOtherUser = 65534;  // nobody

TEST_P(LinkInASharedFolder, IsFollowedOnlyWhenItsOwnerMayChooseTheTarget) {
  const SharedFolderCase& c = GetParam();
  ScratchFolder folder("howl_shared");
  const fs::path shared = folder / "shared";
  fs::create_directory(shared);
  writeBytes(folder / "secret", "root's own");
  fs::permissions(folder / "secret", fs::perms(0600));
  fs::create_symlink("../secret", shared / "out.txt");
  const uid_t linkOwner = c.linkOfAnotherUser ? kOtherUser : geteuid();
  // lchown changes the owner of the link itself, not of secret; both calls need root, so without
  // it the case is skipped.
  if (lchown((shared / "out.txt").c_str(), linkOwner, static_cast<gid_t>(-1)) != 0 ||
      chown(shared.c_str(), c.folderOwnedByLinkOwner ? linkOwner : geteuid(),
            static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "needs root to give the link and the folder another owner";
  }
  fs::permissions(shared, c.folderMode);

  FileReplacement file(shared / "out.txt");
  std::optional<std::string> error = file.create();
  if (!error.has_value()) error = file.writeAndCommit("new");
  if (c.followed) {
    EXPECT_EQ(error, std::nullopt) << error.value_or("");
    EXPECT_EQ(readBytes(folder / "secret"), "new");
  } else {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error,
              "it is a symbolic link of another user in a shared folder such as /tmp; not "
              "followed");
    EXPECT_EQ(readBytes(folder / "secret"), "root's own");
    EXPECT_EQ(fs::status(folder / "secret").permissions(), fs::perms(0600));
    EXPECT_FALSE(namesSameFile(shared / "out.txt", folder / "secret"));
  }
  // In every case no temporary is left, and the link in the shared folder is still a link.
  EXPECT_EQ(folder.names(), (std::set<std::string>{"secret", "shared"}));
  EXPECT_EQ(ScratchFolder::namesIn(shared), std::set<std::string>{"out.txt"});
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(shared / "out.txt")));
}

// Only the first case combines all three conditions (sticky, writable by everyone, link owned by
// neither this user nor the folder's owner), so it alone expects the link to be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkInASharedFolder,
    ::testing::Values(
        SharedFolderCase{"AnotherUsersLinkInAStickyWorldWritableFolder", fs::perms(01777), false,
                         true, false},
        SharedFolderCase{"OwnLinkInAStickyWorldWritableFolder", fs::perms(01777), false, false,
                         true},
        SharedFolderCase{"LinkOfTheFoldersOwner", fs::perms(01777), true, true, true},
        SharedFolderCase{"AnotherUsersLinkInAWorldWritableFolderWithoutStickyBit",
                         fs::perms(0777), false, true, true},
        SharedFolderCase{"AnotherUsersLinkInAStickyFolderOnlyItsOwnerWrites", fs::perms(01755),
                         false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileReplacement, FullFileSystemKeepsThePreviousFile) {
  ScratchFolder folder("howl_replace");
  // A 64 KiB tmpfs, filled below so that only 8 KiB stay free after the 30000-byte previous file.
  testing::SmallTmpfs tmpfs(folder / "small", 64 * 1024);
  if (!tmpfs.mounted()) {
    GTEST_SKIP() << tmpfs.reason();
  }
  const fs::path target = folder / "small" / "out.txt";
  const std::string previous(30000, 'p');
  writeBytes(target, previous);
  tmpfs.fillLeaving(8 * 1024);

  TapSnapshot taps{};
  // TapSnapshot is filled with 0.125 in every tap, giving the dump real content to write.
  taps.fill(0.125f);
  const auto error = writeCoefficientDump(target, taps);
  ASSERT_TRUE(error.has_value());
  // The error must name both the system reason and the target's path.
  EXPECT_NE(error->find("No space left on device"), std::string::npos) << *error;
  EXPECT_NE(error->find(target.string()), std::string::npos) << *error;
  EXPECT_EQ(readBytes(target), previous);
  // The full file system must not leave a partial temporary behind; only the filler and the
  // previous file remain.
  EXPECT_EQ(ScratchFolder::namesIn(folder / "small"), (std::set<std::string>{"filler", "out.txt"}));
}

struct SameFileCase {
  const char* name;
  const char* a;
  const char* b;
  bool same;
};

TEST(NamesSameFile, ThroughEveryKindOfLinkAndSpelling) {
  ScratchFolder folder("howl_same");
  writeBytes(folder / "in.wav", "data");
  writeBytes(folder / "other.wav", "data");
  fs::create_hard_link(folder / "in.wav", folder / "hard.wav");
  fs::create_symlink("in.wav", folder / "soft.wav");
  fs::create_directory(folder / "sub");
  fs::create_directory_symlink(".", folder / "here");
  const fs::path previous = fs::current_path();
  // Relative spellings resolve against the scratch folder; EXPECT (not ASSERT) is used in the loop
  // so the working directory is always restored at the end.
  fs::current_path(folder.path());
  const std::string absolute = (folder / "in.wav").string();
  const SameFileCase cases[] = {
      {"one name", "in.wav", "in.wav", true},
      {"dot prefix", "./in.wav", "in.wav", true},
      {"up and down", "sub/../in.wav", "in.wav", true},
      {"absolute", absolute.c_str(), "in.wav", true},
      {"hard link", "hard.wav", "in.wav", true},
      {"symbolic link", "soft.wav", "in.wav", true},
      {"linked folder", "here/in.wav", "in.wav", true},
      {"new file, two spellings", "here/new.wav", "./new.wav", true},
      {"two files", "other.wav", "in.wav", false},
      {"new and existing", "new.wav", "in.wav", false},
      {"two new files", "new.wav", "new.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(namesSameFile(c.a, c.b), c.same) << c.name;
    // Each pair is checked both ways, since the answer must not depend on the order of the
    // arguments.
    EXPECT_EQ(namesSameFile(c.b, c.a), c.same) << c.name << " (swapped)";
  }
  fs::current_path(previous);
}

// A stop signal in a process with pending replacements removes the
// temporaries, says so, and ends the process as the signal does.
class StopSignalDuringReplacement : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalDuringReplacement, RemovesTheTemporariesAndEndsByTheSignal) {
  ScratchFolder folder("howl_replace_signal");
  writeBytes(folder / "out.wav", "previous");
  // The stderr file lies beside the scratch folder rather than in it, so it does not count among
  // the folder's names.
  const fs::path errors = folder.path().parent_path() /
                          (folder.path().filename().string() + ".stderr");
  const pid_t child = fork();
  if (child == 0) {
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, STDERR_FILENO);
    // Installs the handlers that remove pending temporaries and print this message when a stop
    // signal comes.
    removePendingFilesOnStopSignals("stopped: unfinished files removed\n");
    FileReplacement first(folder / "out.wav");
    FileReplacement second(folder / "taps.txt");
    // Two replacements are pending when the signal arrives; only the first has bytes in its
    // temporary.
    if (first.create() || second.create()) _exit(3);
    writeBytes(first.writePath(), "half");
    // The process signals itself; pause and _exit(4) are reached only if the signal does not end
    // it.
    kill(getpid(), GetParam());
    pause();
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child must end by the signal itself, not by an exit code, after its handler removed the
  // temporaries and printed the message exactly once.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_EQ(folder.names(), std::set<std::string>{"out.wav"});
  EXPECT_EQ(readBytes(folder / "out.wav"), "previous");
  EXPECT_EQ(readBytes(errors), "stopped: unfinished files removed\n");
  fs::remove(errors);
}

// Each stop signal the handlers cover is tested in its own child process.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignalDuringReplacement,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
}  // namespace howl
