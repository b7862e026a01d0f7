// The saves' file writer: regular files replaced atomically (mode kept,
// links followed, nothing left behind by a failure), pipes and descriptor
// links written directly, write errors (full disk, file size limit, a pipe
// without reader) reported promptly without a signal ending the process;
// each with and without durable saves.
#include "BmpBuilder.h"
#include "io/ImageFileWrite.h"
#include "io/ImageFiles.h"
#include "TestFormats.h"

#include <ImageFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using imagelib_detail::EncodeBmp;
using imagelib_detail::EncodePPF;
using imagelib_detail::FileWriter;

namespace {

// A fresh folder under parent (the system's temporary folder, or another
// file system), removed with its files.
class TempDir {
public:
    // mkdtemp rewrites the X's in place, so the template has to be a modifiable string. realpath
    // then makes the path absolute, which matters for a parent such as ".", since tests use the
    // path as a link target and inside shell commands. If either call fails, m_path stays empty.
    explicit TempDir(const std::string& parent = "/tmp") {
        std::string name = parent + "/imagelib_write_XXXXXX";
        const char* made = ::mkdtemp(&name[0]);
        EXPECT_NE(made, nullptr) << name;
        char* real = made ? ::realpath(made, nullptr) : nullptr;
        m_path = real ? real : "";
        std::free(real);
    }
    ~TempDir() {
        // An empty path means that no folder was made, so there is nothing to remove. The quotes
        // keep a path with spaces as one argument of the shell.
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    // Joins with a slash and checks nothing. An empty name gives the folder's path with a trailing
    // slash, which the test of unwritable targets uses on purpose.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

    // Names in the folder, "." and ".." left out.
    std::vector<std::string> Names() const {
        // readdir gives names in no fixed order, so tests that expect more than one name sort the
        // result first. A folder that cannot be opened gives the same empty list as an empty one.
        std::vector<std::string> names;
        DIR* dir = ::opendir(m_path.c_str());
        if (!dir) return names;
        while (const dirent* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(dir);
        return names;
    }

private:
    std::string m_path;
};

// Gives each pixel a colour made from its position, so that misplaced rows or columns change the
// bytes. For x=2, y=3 and seed 1 the pixel is (2*7+1, 3*3+1, 2^3) = (15, 10, 1). The seed moves
// the first two channels, so images with different seeds differ in content.
void Fill(CImage& image, unsigned seed) {
    for (UINT y = 0; y < image.GetHeight(); ++y)
        for (UINT x = 0; x < image.GetWidth(); ++x)
            image.SetPixelRGB(static_cast<int>(x), static_cast<int>(y),
                              RGBValue((x * 7 + seed) & 0xFF, (y * 3 + seed) & 0xFF, (x ^ y) & 0xFF));
}

// The expected bytes come from the library's own in-memory encoder. Comparisons with them check
// that a save put the encoded bytes into the file unchanged; they say nothing about the BMP format
// itself.
std::vector<BYTE> BmpBytes(CImage& image) {
    std::vector<BYTE> bytes;
    EXPECT_TRUE(EncodeBmp(image, &bytes));
    return bytes;
}

std::vector<BYTE> PpfBytes(CImage& image) {
    std::vector<BYTE> bytes;
    EXPECT_TRUE(EncodePPF(image, &bytes));
    return bytes;
}

// Copies the image's data buffer as it lies in memory, without a header, as the bytes to expect
// from SaveRaw.
std::vector<BYTE> RawBytes(CImage& image) {
    return std::vector<BYTE>(image.GetData(), image.GetData() + image.GetDataSize());
}

// n random bytes, four from each draw (a draw per byte is slow in the
// sanitizer builds); with bNoZeros every byte is odd, so that gaps show.
std::vector<BYTE> RandomBytes(std::mt19937& rng, size_t n, bool bNoZeros) {
    // With n = 10 the loop draws at 0, 4 and 8, and the last copy takes min(4, 2) = 2 bytes, so
    // nothing is written past the end. OR-ing 0x01010101 sets the lowest bit of each byte, so no
    // byte is zero and none can pass for the zeros of a gap.
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t word = static_cast<uint32_t>(rng()) | (bNoZeros ? 0x01010101u : 0u);
        std::memcpy(bytes.data() + i, &word, std::min<size_t>(4, n - i));
    }
    return bytes;
}

// Each save with the bytes it writes.
struct SaveCase {
    const char* name;
    // A pointer to member, called as (image.*c.save)(path), so that one loop can run the same
    // checks over the different saves. Its partner below computes the expected bytes from the same
    // image.
    bool (CImage::*save)(const char*);
    std::vector<BYTE> (*bytes)(CImage&);
};
const SaveCase kSaves[] = {
    {"SaveBMP", &CImage::SaveBMP, &BmpBytes},
    {"SavePPF", &CImage::SavePPF, &PpfBytes},
    {"SaveRaw", &CImage::SaveRaw, &RawBytes},
};

// Uses lstat, so for a symbolic link it reports the link itself; the link tests need this to see
// that a link is still a link. The result holds the file type as well, hence the & 07777 where
// permissions are compared.
mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Uses stat, so links are followed. Comparing the number before and after a save tells a replaced
// file (a new inode under the old name) from one written in place (the same inode).
ino_t Inode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// What the build takes (the library's IMAGELIB_HAVE_* definitions).
#if IMAGELIB_HAVE_O_TMPFILE && IMAGELIB_HAVE_LINKAT
const bool kUnnamedBuilt = true;
#else
// Reached when either definition is 0 or absent, since an undefined name counts as 0 in #if.
// Making an unnamed file is not enough; it also has to be given a name at commit, so both are
// asked for.
const bool kUnnamedBuilt = false;
#endif
#if IMAGELIB_HAVE_FSETXATTR
const bool kAttributesBuilt = true;
#else
const bool kAttributesBuilt = false;
#endif

// Whether the writer makes unnamed files in folder: the build takes them
// and the folder's file system makes them.
bool UnnamedFilesIn(const std::string& folder) {
#ifdef O_TMPFILE
    // Asks the file system by trying: O_TMPFILE takes the folder itself as its path and makes a
    // file without a name, which is gone once the descriptor is closed. The probe leaves nothing
    // behind, and its success counts only if the library was built with unnamed files too.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return kUnnamedBuilt;
#else
    (void)folder;
    return false;
#endif
}

struct WriteMode {
    bool bDurable;
    bool bUnnamed;      // unnamed temporary files where the file system allows
};

// Every case runs with saves that do not wait for the disk (the default) and
// with durable saves, each with unnamed temporary files and with named ones
// (as on a file system without them): the bytes and the atomic replacement
// are the same.
class FileWrite : public testing::TestWithParam<WriteMode> {
protected:
    // Both switches live outside the test object and outlast it, so they are set before each case.
    // Children forked by a test inherit them.
    void SetUp() override {
        CImage::SetDurableSaves(GetParam().bDurable);
        imagelib_detail::g_bUnnamedTemporaries = GetParam().bUnnamed;
    }
    // Puts the defaults back, because the FileWriteSignals tests are not part of this fixture and
    // may run later in the same process. A new switch set in SetUp has to be reset here as well.
    void TearDown() override {
        CImage::SetDurableSaves(false);
        imagelib_detail::g_bUnnamedTemporaries = true;
    }
};

INSTANTIATE_TEST_SUITE_P(Saves, FileWrite,
                         testing::Values(WriteMode{false, true}, WriteMode{true, true}, WriteMode{false, false},
                                         WriteMode{true, false}),
                         [](const testing::TestParamInfo<WriteMode>& info) {
                             // Gives the four modes the names Default, Durable, DefaultNamed and
                             // DurableNamed. googletest wants names that are unique within the
                             // suite and made of letters, digits and underscores.
                             return std::string(info.param.bDurable ? "Durable" : "Default") +
                                    (info.param.bUnnamed ? "" : "Named");
                         });

// ---------------------------------------------------------------------------
// Regular files
// ---------------------------------------------------------------------------

TEST_P(FileWrite, SavesReplaceTheFileKeepingItsModeAndLeaveNoOtherFile) {
    const mode_t kModes[] = {0600, 0640, 0755, 0620};
    for (const SaveCase& c : kSaves) {
        for (mode_t mode : kModes) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            TempDir dir;
            const std::string path = dir / "picture";
            // The previous file, at 5000 bytes, is much longer than what a 9 by 4 image needs, so
            // a save that wrote over it without cutting it off would leave a tail that the
            // comparison finds.
            ASSERT_TRUE(WriteFileBytes(path, std::vector<BYTE>(5000, 0xAB)));
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
            CImage image;
            ASSERT_TRUE(image.Create(9, 4, CImage::s_formatRGB));
            Fill(image, 1);
            // Taken before the save. The old file still exists while its replacement is being
            // written, so the two cannot share an inode number and the check below is reliable.
            const ino_t before = Inode(path);
            ASSERT_TRUE((image.*c.save)(path.c_str()));
            EXPECT_EQ(ReadFileBytes(path), c.bytes(image));
            EXPECT_EQ(Mode(path) & 07777, mode);
            EXPECT_NE(Inode(path), before);     // a new file took the name
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"picture"});
        }
    }
}

TEST_P(FileWrite, FileTheProcessMayNotWriteIsLeftUnchanged) {
    // The folder allows the rename, the file does not allow a write: the save
    // fails as a write in place would. Root may write anything, so as root the
    // saves run in a child that has become an unprivileged user; a file that
    // user may write, in the same folder, is the control.
    const bool bRoot = ::geteuid() == 0;
    const uid_t kNobody = 65534;
    TempDir dir;
    if (bRoot) {
        // mkdtemp makes the folder for its owner alone (mode 0700). Without the change of owner
        // the child could not reach the files at all, and the saves would fail because of the
        // folder instead of the file's own permissions.
        ASSERT_EQ(::chown(dir.Path().c_str(), kNobody, kNobody), 0);
    }
    const std::vector<BYTE> old(300, 0x5A);
    struct Case {
        std::string name;
        mode_t mode;
        bool bOwned;        // owned by the saving user
    };
    std::vector<Case> cases = {{"readonly", 0444, true}, {"writable", 0644, true}};
    // Mode 0644 lets the owner write and others read. This file stays with root, so the child may
    // only read it. Without root the test cannot make a file of another user, and the case is left
    // out.
    if (bRoot) cases.push_back({"foreign", 0644, false});
    for (const Case& c : cases) {
        const std::string path = dir / c.name;
        ASSERT_TRUE(WriteFileBytes(path, old));
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (bRoot && c.bOwned) {
            ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        }
    }
    CImage image;
    ASSERT_TRUE(image.Create(4, 4, CImage::s_formatRGB));
    Fill(image, 9);

    // Dropping root cannot be undone, so it happens in a child and the parent keeps its rights for
    // the checks and the clean-up. The child leaves by _exit in each branch: returning would run
    // TempDir's destructor and remove the folder under the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: once setuid has given root away, the process may no longer change its
        // groups. Leftover supplementary groups could grant access that the cases assume is
        // missing.
        if (bRoot && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(10);
        for (size_t i = 0; i < cases.size(); ++i) {
            const std::string path = dir / cases[i].name;
            // True for "writable" alone: "readonly" has mode 0444 and "foreign" belongs to root.
            // That one must save, which shows that a failure of the others comes from the file and
            // not from the folder or the changed user.
            const bool bWritable = cases[i].mode == 0644 && cases[i].bOwned;
            // Cleared so that an EACCES left by an earlier call cannot pass for the reason of this
            // save.
            errno = 0;
            const bool bSaved = image.SaveBMP(path.c_str());
            // The exit status carries the case's index, since the child's own assertions would not
            // reach the parent's report. If "readonly" (index 0) could be saved, or failed for
            // another reason, the child ends with 20; a wrong result of Open for it gives 30.
            if (bSaved != bWritable || (!bSaved && errno != EACCES)) ::_exit(20 + static_cast<int>(i));
            FileWriter writer;
            // The same refusal has to come from Open itself, before a byte is written. For the
            // writable file the condition stops at its first part and nothing is opened.
            if (!bWritable && (writer.Open(path.c_str()) || writer.Error() != EACCES))
                ::_exit(30 + static_cast<int>(i));
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop root; 20+i: SaveBMP of case i; 30+i: Open";
    EXPECT_EQ(ReadFileBytes(dir / "readonly"), old);
    EXPECT_EQ(Mode(dir / "readonly") & 07777, 0444u);
    EXPECT_EQ(ReadFileBytes(dir / "writable"), BmpBytes(image));
    if (bRoot) {
        EXPECT_EQ(ReadFileBytes(dir / "foreign"), old);
    }
    // The list is built from the cases because "foreign" exists only when running as root. A
    // temporary file left by a refused save would show up here as an extra name.
    std::vector<std::string> names = dir.Names();
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST_P(FileWrite, OtherHardLinksKeepThePreviousContent) {
    TempDir dir;
    const std::string path = dir / "picture.bmp";
    const std::string other = dir / "other.bmp";
    ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3}));
    // Both names now refer to one inode. A save in place would change what the second name shows;
    // a save that renames a new file over the first name leaves the second with the old inode and
    // its three bytes.
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    CImage image;
    ASSERT_TRUE(image.Create(3, 2, CImage::s_formatRGB));
    Fill(image, 10);
    ASSERT_TRUE(image.SaveBMP(path.c_str()));
    EXPECT_EQ(ReadFileBytes(path), BmpBytes(image));
    EXPECT_EQ(ReadFileBytes(other), (std::vector<BYTE>{1, 2, 3}));
    EXPECT_NE(Inode(path), Inode(other));
}

TEST_P(FileWrite, NewFileTakesTheUmaskOfAPlainCreate) {
    TempDir dir;
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // can leave the test. That is why the save's result is kept in a variable. A plain create asks
    // for 0666, and 0666 without the bits of 027 is 0640.
    const mode_t old = ::umask(027);
    CImage image;
    ASSERT_TRUE(image.Create(2, 2, CImage::s_formatRGB));
    Fill(image, 2);
    const bool bSaved = image.SaveBMP((dir / "new.bmp").c_str());
    ::umask(old);
    ASSERT_TRUE(bSaved);
    EXPECT_EQ(Mode(dir / "new.bmp") & 07777, 0640u);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"new.bmp"});
}

TEST_P(FileWrite, SymbolicLinksKeepPointingAtTheReplacedFile) {
    // link -> (relative) sub/middle -> (absolute) real; and a dangling link.
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    const std::string real = dir / "real.bmp";
    ASSERT_TRUE(WriteFileBytes(real, {1, 2, 3}));
    ASSERT_EQ(::chmod(real.c_str(), 0604), 0);
    ASSERT_EQ(::symlink(real.c_str(), (dir / "sub/middle").c_str()), 0);
    // A relative target counts from the folder that holds the link, not from the working
    // directory, so this leads to sub/middle inside the temporary folder. A writer that resolved
    // it from the working directory would miss the file.
    ASSERT_EQ(::symlink("sub/middle", (dir / "link").c_str()), 0);
    // The target does not exist yet. Saving through the link has to create sub/absent.bmp and
    // leave the link in place, instead of putting a regular file where the link was.
    ASSERT_EQ(::symlink("sub/absent.bmp", (dir / "dangling").c_str()), 0);

    CImage image;
    ASSERT_TRUE(image.Create(3, 3, CImage::s_formatRGB));
    Fill(image, 3);
    ASSERT_TRUE(image.SaveBMP((dir / "link").c_str()));
    EXPECT_TRUE(S_ISLNK(Mode(dir / "link")));
    EXPECT_TRUE(S_ISLNK(Mode(dir / "sub/middle")));
    // The save went through two links, so the new file must stand under the final name, with that
    // file's own mode 0604 and both links untouched.
    EXPECT_TRUE(S_ISREG(Mode(real)));
    EXPECT_EQ(Mode(real) & 07777, 0604u);
    EXPECT_EQ(ReadFileBytes(real), BmpBytes(image));

    ASSERT_TRUE(image.SaveBMP((dir / "dangling").c_str()));
    EXPECT_TRUE(S_ISLNK(Mode(dir / "dangling")));
    EXPECT_EQ(ReadFileBytes(dir / "sub/absent.bmp"), BmpBytes(image));
}

TEST_P(FileWrite, TargetsThatCannotBeWrittenFailWithTheirReason) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    // The link points at itself, so following it never ends and the system gives up with ELOOP.
    ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
    // Each target is tried through SaveBMP, which reports by errno, and through the writer, which
    // reports by Error(); the two must agree. The last entry, with an empty name, is the folder's
    // path with a trailing slash.
    const struct {
        std::string name;
        int error;
    } kCases[] = {
        {dir / "folder", EISDIR},
        {dir / "missing/file.bmp", ENOENT},
        {dir / "loop", ELOOP},
        {dir / "", EISDIR},
    };
    CImage image;
    ASSERT_TRUE(image.Create(2, 2, CImage::s_formatRGB));
    Fill(image, 4);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_FALSE(image.SaveBMP(c.name.c_str()));
        EXPECT_EQ(errno, c.error);
        FileWriter writer;
        EXPECT_FALSE(writer.Open(c.name.c_str()));
        EXPECT_EQ(writer.Error(), c.error);
    }
    // Neither a temporary file nor the absent folder "missing" may have appeared through the
    // failed saves.
    std::vector<std::string> names = dir.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "loop"}));
}

TEST_P(FileWrite, WritesOfEverySizeLandInOrder) {
    // Small writes gather in the buffer; larger ones go out in parts of at
    // most 4 MiB, each part's writeback started once written. The sequences
    // cross those sizes in and out of step. Space reserved beforehand (none,
    // exactly, too much, too little) leaves exactly the bytes written.
    const size_t kMiB = size_t(1) << 20;
    // Each entry lists the sizes of successive writes and how far the reservation misses their
    // total. The value -(1ll << 40) lies below minus any total used here, so those cases run
    // without Reserve.
    const struct {
        std::vector<size_t> writes;
        long long reserveOver;      // bytes reserved beyond the total; none when below -total
    } kCases[] = {
        {{9 * kMiB + 3}, -(1ll << 40)},
        {{9 * kMiB + 3}, 0},
        {{1, 4 * kMiB - 1, 4 * kMiB, 4 * kMiB + 1, 7}, -(1ll << 40)},
        {{1, 4 * kMiB - 1, 4 * kMiB, 4 * kMiB + 1, 7}, 4096},
        {{100000, 300000, 262144, 262143, 5 * kMiB, 1}, -300000},
        {std::vector<size_t>(40, 250000), 0},
        {{10}, 3 * kMiB},
    };
    TempDir dir;
    std::mt19937 rng(77);
    for (const auto& c : kCases) {
        size_t total = 0;
        for (size_t n : c.writes) total += n;
        SCOPED_TRACE(testing::Message() << c.writes.size() << " writes, " << total << " bytes, reserve "
                                        << c.reserveOver);
        const std::vector<BYTE> bytes = RandomBytes(rng, total, false);
        // The same name serves all cases, so the first creates the file and the later ones replace
        // the previous case's result.
        const std::string path = dir / "big";
        FileWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str()));
        ASSERT_TRUE(writer.Atomic());
        // The fifth case writes 6167168 bytes with reserveOver -300000, so it reserves 5867168 and
        // the writes run past the reservation. The last one reserves 3 MiB + 10 for 10 bytes, and
        // the file must still end after 10. The comparison is signed, as reserveOver may be
        // negative.
        if (c.reserveOver >= -static_cast<long long>(total))
            writer.Reserve(static_cast<unsigned long long>(static_cast<long long>(total) + c.reserveOver));
        size_t done = 0;
        for (size_t n : c.writes) {
            ASSERT_TRUE(writer.Write(bytes.data() + done, n));
            done += n;
        }
        ASSERT_TRUE(writer.Commit());
        ASSERT_TRUE(ReadFileBytes(path) == bytes);
    }
}

TEST_P(FileWrite, DiscardedOrFailedWriterLeavesThePreviousFile) {
    TempDir dir;
    const std::string path = dir / "keep";
    const std::vector<BYTE> old = {9, 8, 7, 6};
    ASSERT_TRUE(WriteFileBytes(path, old));
    {
        // The block ends the writer's life before the checks that follow it. Its destructor,
        // without a Commit, has to drop the new content and any temporary name.
        FileWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str()));
        EXPECT_TRUE(writer.Atomic());
        ASSERT_TRUE(writer.Write("abc", 3));
        // An unnamed file is expected when the mode asks for it and the folder's file system can
        // make one; otherwise the writer falls back to a named one. The next check sees the
        // difference from outside: one name in the folder, or two.
        EXPECT_EQ(writer.Unnamed(), GetParam().bUnnamed && UnnamedFilesIn(dir.Path()));
        EXPECT_EQ(dir.Names().size(), writer.Unnamed() ? 1u : 2u);      // a named temporary file beside it
    }                                           // destroyed without Commit
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep"});
}

TEST_P(FileWrite, PublicWriterCommitsOrLeavesThePreviousFile) {
    TempDir dir;
    const std::string path = dir / "out";
    const std::vector<BYTE> old = {1, 2, 3};
    ASSERT_TRUE(WriteFileBytes(path, old));
    // The order matters: the discard runs first and must find the old three bytes still there.
    // After the commit the file holds "abcd", and a discard following it could not be compared
    // with old.
    for (bool bCommit : {false, true}) {
        SCOPED_TRACE(bCommit ? "commit" : "discard");
        CFileWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str()));
        // More than the four bytes written, so the commit also has to show that unused reserved
        // space does not become part of the file.
        writer.Reserve(5000);
        ASSERT_TRUE(writer.Write("abcd", 4));
        if (bCommit) {
            ASSERT_TRUE(writer.Commit());
        } else {
            writer.Discard();
        }
        EXPECT_EQ(ReadFileBytes(path), bCommit ? (std::vector<BYTE>{'a', 'b', 'c', 'd'}) : old);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
        EXPECT_EQ(writer.Error(), 0);
    }
    // A writer whose Open failed has to refuse the calls that follow: Write and Commit return
    // false, so a caller who overlooks the failed Open still learns of it at the commit.
    CFileWriter writer;
    errno = 0;
    EXPECT_FALSE(writer.Open((dir / "no-folder/out").c_str()));
    EXPECT_EQ(writer.Error(), ENOENT);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(writer.Write("x", 1));
    EXPECT_FALSE(writer.Commit());
}

TEST_P(FileWrite, GreyImageSaveThrowsBeforeTouchingTheFile) {
    // GetPixelRGB and GetPixelHLS have no conversion from grey.
    TempDir dir;
    CImage grey;
    ASSERT_TRUE(grey.Create(3, 2, test_formats::Grey8()));
    const std::string fresh = dir / "fresh";
    const std::string existing = dir / "existing";
    ASSERT_TRUE(WriteFileBytes(existing, {1, 2, 3}));
    // One path does not exist and the other holds three bytes. The exception must come before the
    // target is opened or replaced, so afterwards the first is still absent and the second
    // unchanged.
    for (const char* path : {fresh.c_str(), existing.c_str()}) {
        EXPECT_THROW(grey.SaveBMP(path), const char*);
        EXPECT_THROW(grey.SavePPF(path), const char*);
    }
    EXPECT_FALSE(::access(fresh.c_str(), F_OK) == 0);
    EXPECT_EQ(ReadFileBytes(existing), (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"existing"});
}

// ---------------------------------------------------------------------------
// Full disk and file size limit
// ---------------------------------------------------------------------------

// A file system mounted on a folder, unmounted when the guard ends (also
// when an assertion leaves the test early).
class MountGuard {
public:
    explicit MountGuard(std::string path) : m_path(std::move(path)) {}
    ~MountGuard() { Unmount(); }
    // A copy would unmount the same folder a second time when it ended.
    MountGuard(const MountGuard&) = delete;
    MountGuard& operator=(const MountGuard&) = delete;
    // Clears the path even when umount fails, so the destructor does not try again after an
    // explicit call. With nothing left to unmount it returns true.
    bool Unmount() {
        if (m_path.empty()) return true;
        const bool bOk = ::umount(m_path.c_str()) == 0;
        m_path.clear();
        return bOk;
    }

private:
    std::string m_path;
};

TEST_P(FileWrite, FullDiskLeavesThePreviousFileAndNoTemporaryFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir dir;
    if (::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    MountGuard mounted(dir.Path());     // ends before dir, which removes the folder
    for (const SaveCase& c : kSaves) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "picture";
        CImage small;
        ASSERT_TRUE(small.Create(8, 8, CImage::s_formatRGB));
        Fill(small, 5);
        ASSERT_TRUE((small.*c.save)(path.c_str()));
        CImage big;                             // 300 KB, more than the disk holds
        // 320 * 320 * 3 is 307200 bytes of pixels against a file system of 65536 bytes. The small
        // picture saved before it fits, so there is a previous file to protect while the disk runs
        // full.
        ASSERT_TRUE(big.Create(320, 320, CImage::s_formatRGB));
        Fill(big, 6);
        errno = 0;
        EXPECT_FALSE((big.*c.save)(path.c_str()));
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(ReadFileBytes(path), c.bytes(small));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"picture"});
        ::unlink(path.c_str());
    }
    // The system refuses to unmount a file system on which a file is still open, so this also
    // shows that the failed saves closed their descriptors.
    EXPECT_TRUE(mounted.Unmount());
}

TEST_P(FileWrite, FileSizeLimitFailsTheSaveWithoutEndingTheProcess) {
    // SIGXFSZ's default action would end the process; the save fails instead.
    TempDir dir;
    const std::string path = dir / "picture.bmp";
    CImage small;
    ASSERT_TRUE(small.Create(4, 4, CImage::s_formatRGB));
    Fill(small, 7);
    ASSERT_TRUE(small.SaveBMP(path.c_str()));
    CImage big;
    ASSERT_TRUE(big.Create(100, 100, CImage::s_formatRGB));
    Fill(big, 8);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An ignored SIGXFSZ is inherited over fork and would let the test pass without proving
        // anything. With the default action, a signal that got through would end the child and be
        // seen by WIFEXITED below.
        std::signal(SIGXFSZ, SIG_DFL);
        // The pixels of the 100 by 100 image alone take 30000 bytes, three times the limit. The
        // limit is set in the child because a lowered hard limit cannot be raised again without
        // privileges, and it would hold for the later tests too.
        const struct rlimit limit = {10000, 10000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        errno = 0;
        const bool bSaved = big.SaveBMP(path.c_str());
        ::_exit(bSaved ? 1 : errno == EFBIG ? 0 : 2);
    }
    // The child ends with 0 when the save failed with EFBIG, 1 when it succeeded, and 2 when it
    // failed for another reason.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(path), BmpBytes(small));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"picture.bmp"});
}

// ---------------------------------------------------------------------------
// Pipes and descriptor links
// ---------------------------------------------------------------------------

TEST_P(FileWrite, PipeWhoseReaderLeftFailsPromptlyWithEPIPE) {
    // With the default action a SIGPIPE that reached the process would end the whole test program,
    // so getting past the save is itself part of the check.
    std::signal(SIGPIPE, SIG_DFL);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The reader takes a little and leaves while the save is still writing.
    std::thread reader([fd = fds[0]] {
        char buffer[100];
        size_t got = 0;
        // A read may return fewer bytes than asked for, so the loop goes on until 100 have come or
        // the data ends. The close after it removes the pipe's read end, and from then on writes
        // fail.
        while (got < sizeof buffer) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    // Three million bytes of pixels are far more than a pipe buffers, so the save cannot finish
    // before the reader has left.
    CImage image;
    ASSERT_TRUE(image.Create(1000, 1000, CImage::s_formatRGB));
    Fill(image, 9);
    const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
    errno = 0;
    const bool bSaved = image.SaveBMP(path.c_str());
    // Copied at once, because join and close may change errno before it is checked.
    const int error = errno;
    reader.join();
    ::close(fds[1]);
    EXPECT_FALSE(bSaved);
    EXPECT_EQ(error, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));   // taken back, not left for later
}

// Runs save(path) in a child whose standard output is fd; the child's exit
// status is 0 when the save succeeded.
int SaveToStdoutInChild(int fd, CImage& image, const char* path) {
    // Empties the test program's own output buffer first, so that the child, whose standard output
    // becomes fd, does not start with a copy of unwritten text.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fd, 1);
        ::_exit(image.SaveBMP(path) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Adds 128 to a signal's number, as shells do, so that a child ended by a signal cannot be
    // taken for one that returned 0 or 1. Ended by SIGPIPE (13), it gives 141.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_P(FileWrite, StandardOutputIsWrittenDirectlyWhereverItLeads) {
    CImage image;
    ASSERT_TRUE(image.Create(7, 5, CImage::s_formatRGB));
    Fill(image, 10);
    const std::vector<BYTE> expected = BmpBytes(image);
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        // Into a pipe.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The child is waited for before anything is read, so the whole file has to fit into the
        // pipe's buffer. A 7 by 5 image does; a large one would block the child in its write and
        // the parent in waitpid.
        EXPECT_EQ(SaveToStdoutInChild(fds[1], image, name), 0);
        ::close(fds[1]);
        // The parent has closed its own write end and the child has ended, so the read loop meets
        // the end of the data instead of waiting for more.
        std::vector<BYTE> got;
        BYTE buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
        ::close(fds[0]);
        EXPECT_EQ(got, expected);

        // Into a regular file the shell opened: the same file gets the bytes
        // (replacing it by name would leave the descriptor on the old one).
        TempDir dir;
        const std::string path = dir / "out";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const ino_t before = Inode(path);
        EXPECT_EQ(SaveToStdoutInChild(fd, image, name), 0);
        ::close(fd);
        // The same inode shows that the bytes went through the open descriptor and that no new
        // file was renamed over the name.
        EXPECT_EQ(Inode(path), before);
        EXPECT_EQ(ReadFileBytes(path), expected);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"out"});
    }
}

TEST_P(FileWrite, NamedPipeIsOpenedWriteOnly) {
    // Opened for reading too, the save would be a reader of its own pipe and
    // never learn that the real reader left.
    std::signal(SIGPIPE, SIG_DFL);
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<BYTE> got;
    std::thread reader([&] {
        // Opening a named pipe for reading waits until a writer opens it, and the other way round,
        // so the two threads meet here and in SaveBMP. The read loop ends when the save closes its
        // end.
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        BYTE buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
        ::close(fd);
    });
    CImage image;
    ASSERT_TRUE(image.Create(300, 200, CImage::s_formatRGB));
    Fill(image, 11);
    EXPECT_TRUE(image.SaveBMP(fifo.c_str()));
    // got is filled by the reader thread without a lock, so it may be looked at only after the
    // join.
    reader.join();
    EXPECT_EQ(got, BmpBytes(image));
    EXPECT_TRUE(S_ISFIFO(Mode(fifo)));
}

// ---------------------------------------------------------------------------
// Positioned writes
// ---------------------------------------------------------------------------

// One step of a write sequence: an append, a write at an offset, or Reserve.
struct WriteStep {
    // The offset counts for kAt alone; the other kinds carry 0 there. kReserve takes no bytes from
    // the source, although its n is set.
    enum Kind { kAppend, kAt, kReserve } kind;
    unsigned long long offset;      // kAt
    size_t n;                       // bytes (kReserve: bytes reserved)
};

// What the file holds after the steps: appends go on from where the last
// one ended, positioned writes land where they say, gaps are zeros.
std::vector<BYTE> ApplySteps(const std::vector<WriteStep>& steps, const std::vector<BYTE>& source) {
    // A model of the writer in memory. Appends keep a position of their own that positioned writes
    // do not move. Append 10, write 3 at 5000, append 10: the second append fills 10 to 19, the
    // file is 5003 bytes long, and 20 to 4999 are zeros.
    std::vector<BYTE> file;
    size_t appendAt = 0;
    size_t from = 0;
    for (const WriteStep& step : steps) {
        if (step.kind == WriteStep::kReserve) continue;
        const size_t at = step.kind == WriteStep::kAppend ? appendAt : static_cast<size_t>(step.offset);
        // The file only grows here. A write inside it patches bytes and leaves the length, and a
        // write past the end fills the gap with zeros.
        if (file.size() < at + step.n) file.resize(at + step.n, 0);
        std::copy(source.begin() + from, source.begin() + from + step.n, file.begin() + at);
        from += step.n;
        if (step.kind == WriteStep::kAppend) appendAt += step.n;
    }
    return file;
}

TEST_P(FileWrite, PositionedWritesPatchAndExtendAmongAppends) {
    const size_t kMiB = size_t(1) << 20;
    using S = WriteStep;
    // The 8 bytes at 262140 lie across offset 262144, and the patch of 4 MiB + 1 is one byte
    // longer than a writeback part. In the case with 1 MiB reserved, the patch of 50 bytes at
    // 200000 sets the end, so the file must be 200050 bytes long and not 1048576.
    const struct {
        const char* name;
        std::vector<WriteStep> steps;
    } kCases[] = {
        {"header patched after the data", {{S::kAppend, 0, 54}, {S::kAppend, 0, 1000}, {S::kAt, 2, 4}, {S::kAt, 10, 4}}},
        {"rows placed bottom-up", {{S::kAt, 300, 100}, {S::kAt, 200, 100}, {S::kAt, 100, 100}, {S::kAt, 0, 100}}},
        {"patch over bytes still buffered", {{S::kAppend, 0, 100}, {S::kAt, 50, 10}, {S::kAppend, 0, 20}}},
        {"gap past the end", {{S::kAppend, 0, 10}, {S::kAt, 5000, 3}, {S::kAppend, 0, 10}}},
        {"appends overwrite an earlier patch", {{S::kAt, 0, 10}, {S::kAppend, 0, 5}}},
        {"across the buffer and the writeback parts",
         {{S::kAppend, 0, 300000}, {S::kAt, 262140, 8}, {S::kAppend, 0, 5 * kMiB}, {S::kAt, 0, 4 * kMiB + 1},
          {S::kAppend, 0, 1}}},
        {"reserved beyond the appends, patch further", {{S::kReserve, 0, kMiB}, {S::kAppend, 0, 100}, {S::kAt, 200000, 50}}},
        {"reserved beyond everything", {{S::kReserve, 0, 10000}, {S::kAt, 0, 10}, {S::kAppend, 0, 5}}},
    };
    TempDir dir;
    std::mt19937 rng(31);
    for (const auto& c : kCases) {
        size_t total = 0;
        for (const WriteStep& step : c.steps) total += step.kind == S::kReserve ? 0 : step.n;
        // Asks for bytes without zeros, so a gap and written data cannot be confused in the
        // comparison.
        const std::vector<BYTE> source = RandomBytes(rng, total, true);
        const std::vector<BYTE> expected = ApplySteps(c.steps, source);
        // A new file, one replaced, and a regular file behind a descriptor link (written directly).
        for (const char* target : {"new", "replaced", "descriptor"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + target);
            const std::string path = dir / target;
            std::string name = path;
            int fd = -1;
            if (std::strcmp(target, "replaced") == 0) {
                // 0xEE is even and not zero, while source bytes are odd and gaps are zero. Any
                // byte of the old file that showed through would therefore differ from the
                // expected one.
                ASSERT_TRUE(WriteFileBytes(path, std::vector<BYTE>(7000, 0xEE)));
            }
            if (std::strcmp(target, "descriptor") == 0) {
                fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                // Opening this link leads to the file behind fd. The path's own name stays known
                // to the test, which reads the result through it after the commit.
                name = "/proc/self/fd/" + std::to_string(fd);
            }
            CFileWriter writer;
            ASSERT_TRUE(writer.Open(name.c_str()));
            EXPECT_TRUE(writer.CanWriteAt());
            size_t from = 0;
            for (const WriteStep& step : c.steps) {
                switch (step.kind) {
                case S::kReserve: writer.Reserve(step.n); break;
                case S::kAppend: ASSERT_TRUE(writer.Write(source.data() + from, step.n)); break;
                case S::kAt: ASSERT_TRUE(writer.WriteAt(step.offset, source.data() + from, step.n)); break;
                }
                // Walks through the source in step with ApplySteps: reserving takes nothing, and
                // each write takes the next n bytes.
                from += step.kind == S::kReserve ? 0 : step.n;
            }
            ASSERT_TRUE(writer.Commit());
            // Once committed, the writer has no open target left and must no longer offer
            // positioned writes.
            EXPECT_FALSE(writer.CanWriteAt());
            if (fd >= 0) ::close(fd);
            const std::vector<BYTE> got = ReadFileBytes(path);
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
            ::unlink(path.c_str());
        }
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

TEST_P(FileWrite, PositionedWriteOnAPipeFailsWithESPIPEAndTheStreamGoesOn) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<BYTE> got;
    std::thread reader([&got, fd = fds[0]] {
        BYTE buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
        ::close(fd);
    });
    {
        // The block ends the writer before fds[1] is closed and the reader joined. The reader sees
        // the end of the data only when no write end of the pipe is open any more, so joining
        // earlier would wait forever.
        CFileWriter writer;
        ASSERT_TRUE(writer.Open(("/proc/self/fd/" + std::to_string(fds[1])).c_str()));
        EXPECT_FALSE(writer.CanWriteAt());
        EXPECT_TRUE(writer.Write("abc", 3));
        errno = 0;
        EXPECT_FALSE(writer.WriteAt(0, "X", 1));
        EXPECT_EQ(errno, ESPIPE);
        // The refusal is told by errno alone and is not kept as the writer's error. The stream is
        // still whole, so the next Write and the Commit succeed and the reader gets "abcdef"
        // without a gap.
        EXPECT_EQ(writer.Error(), 0);
        EXPECT_TRUE(writer.Write("def", 3));
        EXPECT_TRUE(writer.Commit());
        EXPECT_EQ(writer.Error(), 0);
    }
    ::close(fds[1]);
    reader.join();
    EXPECT_EQ(std::string(got.begin(), got.end()), "abcdef");
}

TEST_P(FileWrite, PositionedWritePastAnyFileSizeFailsTheSave) {
    TempDir dir;
    const std::string path = dir / "keep";
    const std::vector<BYTE> old = {4, 5, 6};
    ASSERT_TRUE(WriteFileBytes(path, old));
    // The first offset is the largest a signed 64-bit file position can hold, so two bytes more go
    // past it. With the second, offset + 2 wraps round to 1 in unsigned arithmetic, so a check by
    // plain addition would take it for a small file.
    for (unsigned long long offset : {(1ull << 63) - 1, ~0ull}) {
        SCOPED_TRACE(offset);
        CFileWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str()));
        ASSERT_TRUE(writer.Write("abc", 3));
        errno = 0;
        EXPECT_FALSE(writer.WriteAt(offset, "xy", 2));
        EXPECT_EQ(errno, EFBIG);
        // Unlike the refusal on a pipe, this error stays with the writer: Commit has to fail too,
        // and the three bytes written before it must not replace the old file.
        EXPECT_EQ(writer.Error(), EFBIG);
        EXPECT_FALSE(writer.Commit());
        EXPECT_EQ(ReadFileBytes(path), old);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep"});
    }
}

// ---------------------------------------------------------------------------
// Extended attributes
// ---------------------------------------------------------------------------

// Every extended attribute of path, by name (empty when it has none or the
// file system keeps none).
std::map<std::string, std::string> Attributes(const std::string& path) {
    std::map<std::string, std::string> attributes;
    std::vector<char> names(65536);
    const ssize_t listed = ::listxattr(path.c_str(), names.data(), names.size());
    // listxattr returns the names one after the other, each ended by a zero byte. "user.blob" has
    // 9 characters, so i moves on by 10 to the next name. If the call fails, listed is -1, the
    // loop does not run and the map stays empty.
    for (ssize_t i = 0; i < listed;) {
        const std::string name = names.data() + i;
        i += static_cast<ssize_t>(name.size()) + 1;
        std::vector<char> value(65536);
        const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        EXPECT_GE(n, 0) << name;
        // The length is passed along because a value may hold zero bytes, at which a plain C
        // string would end.
        if (n >= 0) attributes[name] = std::string(value.data(), static_cast<size_t>(n));
    }
    return attributes;
}

TEST_P(FileWrite, ExtendedAttributesPassToTheReplacement) {
    if (!kAttributesBuilt) GTEST_SKIP() << "built without extended attributes";
    // The build folder's file system (the working directory), where user.*
    // attributes are the rule.
    TempDir dir(".");
    std::string blob(3000, '\0');
    // The values run through i * 7 cut to a byte, starting with 0. Zero bytes and bytes above 127
    // are thus inside the value, and copying it as text would lose part of it. The empty attribute
    // below checks that one without a value is passed on as well.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7);
    const std::map<std::string, std::string> kSet = {
        {"user.comment", "taken on a Tuesday"}, {"user.blob", blob}, {"user.empty", ""}};
    CImage image;
    ASSERT_TRUE(image.Create(5, 3, CImage::s_formatRGB));
    Fill(image, 12);
    for (const SaveCase& c : kSaves) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "picture";
        ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3}));
        for (const auto& a : kSet) {
            if (::setxattr(path.c_str(), a.first.c_str(), a.second.data(), a.second.size(), 0) != 0)
                GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
        }
        const std::map<std::string, std::string> before = Attributes(path);
        // A system with SELinux adds its own label to new files, so one attribute more is allowed
        // under that name. Any other extra would make the comparison after the save unclear.
        ASSERT_EQ(before.size(), kSet.size() + (before.count("security.selinux") ? 1 : 0));
        const ino_t inode = Inode(path);
        ASSERT_TRUE((image.*c.save)(path.c_str()));
        EXPECT_NE(Inode(path), inode);
        EXPECT_EQ(ReadFileBytes(path), c.bytes(image));
        EXPECT_EQ(Attributes(path), before);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"picture"});
        ::unlink(path.c_str());
    }
}

TEST_P(FileWrite, AccessControlListPassesToTheReplacement) {
    if (!kAttributesBuilt) GTEST_SKIP() << "built without extended attributes";
    TempDir dir(".");
    const std::string path = dir / "picture.bmp";
    ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3}));
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string command = "setfacl -m u:65534:rw-,g:65534:r-- '" + path + "' 2>/dev/null";
    // A status other than 0 covers a missing setfacl as well as a file system without access
    // control lists; both skip the test.
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "setfacl does not work here";
    const std::map<std::string, std::string> before = Attributes(path);
    ASSERT_EQ(before.count("system.posix_acl_access"), 1u);
    // Read after setfacl, because with a list present the group bits show its mask. The mask has
    // to cover the named user's rw-, so the 0640 set above reads as 0660 here.
    const mode_t mode = Mode(path) & 07777;
    CImage image;
    ASSERT_TRUE(image.Create(4, 4, CImage::s_formatRGB));
    Fill(image, 13);
    ASSERT_TRUE(image.SaveBMP(path.c_str()));
    EXPECT_EQ(ReadFileBytes(path), BmpBytes(image));
    EXPECT_EQ(Attributes(path), before);
    EXPECT_EQ(Mode(path) & 07777, mode);
}

// ---------------------------------------------------------------------------
// Signals during a save
// ---------------------------------------------------------------------------

struct ProbeRun {
    std::string ready;      // the probe's ready line
    // The starting value is neither a normal exit nor a death by signal, so a run whose pipes
    // could not be made is shown as "?" by Ending.
    int status = -1;        // waitpid's status
};

// Runs cleanup_probe in folder until it is ready, sends it sig, and lets it
// commit when bCommit.
ProbeRun RunProbe(const std::string& folder, const char* temporaries, int sig, const char* previous, bool bCommit) {
    ProbeRun run;
    // toProbe becomes the probe's standard input and carries the commit; fromProbe becomes its
    // standard output and carries the ready line.
    int toProbe[2], fromProbe[2];
    if (::pipe(toProbe) != 0 || ::pipe(fromProbe) != 0) return run;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(toProbe[0], 0);
        ::dup2(fromProbe[1], 1);
        ::close(toProbe[1]);
        ::close(fromProbe[0]);
        // Kept in a variable so that the text behind c_str() lives until execl has used it. If
        // execl fails, the child ends with 127, the shells' status for a command that could not be
        // run.
        const std::string sigText = std::to_string(sig);
        ::execl(CLEANUP_PROBE, CLEANUP_PROBE, folder.c_str(), temporaries, sigText.c_str(), previous,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toProbe[0]);
    ::close(fromProbe[1]);
    // The parent has closed its copies of the child's pipe ends, so fgets returns at the end of
    // the data if the probe dies without a line, instead of waiting forever.
    FILE* out = ::fdopen(fromProbe[0], "r");
    char line[200] = "";
    // Waiting for the line fixes the order: the signal is sent when the probe says it is ready,
    // not while it is still starting. The commit follows the signal, so it reaches a probe that
    // has outlived it.
    if (out && std::fgets(line, sizeof line, out)) {
        run.ready = line;
        if (!run.ready.empty() && run.ready.back() == '\n') run.ready.pop_back();
        ::kill(child, sig);
        // A failed write is added to the ready line, so the caller's comparison of that line fails
        // and shows the cause.
        if (bCommit && ::write(toProbe[1], "commit\n", 7) != 7) run.ready += " (commit not sent)";
    }
    ::close(toProbe[1]);
    ::waitpid(child, &run.status, 0);
    if (out) std::fclose(out);
    return run;
}

// Turns the status into text such as "signal Terminated" or "exit 42", so that a failed comparison
// can be read without decoding numbers. The cases compare against exactly these words.
std::string Ending(int status) {
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "?";
}

std::vector<std::string> SortedNames(const TempDir& dir) {
    std::vector<std::string> names = dir.Names();
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<BYTE> kOldContent(1000, 0x33);

TEST(FileWriteSignals, UnnamedTemporaryFilesLeaveNothingEvenWhenKilled) {
    // No handler is installed for them; SIGKILL cannot be handled anyway.
    TempDir dir;
    if (!UnnamedFilesIn(dir.Path()))
        GTEST_SKIP() << (kUnnamedBuilt ? "the file system of " + dir.Path() + " makes no unnamed files"
                                       : std::string("built without unnamed files"));
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        // Written anew for each signal, so that the second round does not depend on what the first
        // one left.
        ASSERT_TRUE(WriteFileBytes(dir / "old.bmp", kOldContent));
        const ProbeRun run = RunProbe(dir.Path(), "unnamed", sig, "default", false);
        // "default" for all three signals shows that opening an unnamed file installed no handler;
        // the signal then ends the probe in the usual way.
        EXPECT_EQ(run.ready, "ready unnamed INT=default TERM=default HUP=default");
        EXPECT_EQ(Ending(run.status), std::string("signal ") + strsignal(sig));
        EXPECT_EQ(SortedNames(dir), std::vector<std::string>{"old.bmp"});
        EXPECT_EQ(ReadFileBytes(dir / "old.bmp"), kOldContent);
    }
}

TEST(FileWriteSignals, NamedTemporaryFilesGoWithTheSignalsThatEndTheProcess) {
    // Each signal with the disposition the program gave it before the first
    // save: the default (the process then dies of the signal), a handler
    // (chained after the removal: it exits with 42), or ignored (no handler:
    // the saves go on and commit).
    const struct {
        int sig;
        const char* previous;
        const char* ready;
        std::string ending;
    } kCases[] = {
        {SIGTERM, "default", "ready named INT=library TERM=library HUP=library", "signal Terminated"},
        {SIGINT, "default", "ready named INT=library TERM=library HUP=library", "signal Interrupt"},
        {SIGHUP, "default", "ready named INT=library TERM=library HUP=library", "signal Hangup"},
        {SIGINT, "handler", "ready named INT=library TERM=library HUP=library", "exit 42"},
        {SIGTERM, "handler", "ready named INT=library TERM=library HUP=library", "exit 42"},
        {SIGHUP, "ignore", "ready named INT=library TERM=library HUP=ignore", "exit 0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + ", previously " + c.previous);
        TempDir dir;
        ASSERT_TRUE(WriteFileBytes(dir / "old.bmp", kOldContent));
        // Only the ignored signal leaves the probe alive to commit. For the other cases no commit
        // is sent, so the old content must stay.
        const bool bSurvives = c.ending == "exit 0";
        const ProbeRun run = RunProbe(dir.Path(), "named", c.sig, c.previous, bSurvives);
        EXPECT_EQ(run.ready, c.ready);
        EXPECT_EQ(Ending(run.status), c.ending);
        if (bSurvives) {
            EXPECT_EQ(SortedNames(dir), (std::vector<std::string>{"new.bmp", "old.bmp"}));
            // The previous file was 1000 bytes long, so the new size shows that the probe's save
            // went through after the ignored signal.
            EXPECT_EQ(ReadFileBytes(dir / "old.bmp").size(), 300000u);
        } else {
            EXPECT_EQ(SortedNames(dir), std::vector<std::string>{"old.bmp"});
            EXPECT_EQ(ReadFileBytes(dir / "old.bmp"), kOldContent);
        }
    }
}

TEST(FileWriteSignals, AForkedChildsSignalLeavesTheParentsTemporaryFile) {
    // The child inherits the handlers and the table; the names are the
    // parent's, and its save goes on.
    struct NamedTemporaries {
        // This test is outside the fixture and has no TearDown. A guard object restores the switch
        // even when an assertion leaves the test early.
        NamedTemporaries() { imagelib_detail::g_bUnnamedTemporaries = false; }
        ~NamedTemporaries() { imagelib_detail::g_bUnnamedTemporaries = true; }
    } named;
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "old.bmp", kOldContent));
    {
        FileWriter writer;
        ASSERT_TRUE(writer.Open((dir / "old.bmp").c_str()));
        ASSERT_TRUE(writer.Write("abc", 3));
        ASSERT_FALSE(writer.Unnamed());
        std::fflush(stdout);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child raises the signal while the inherited writer is still open. Whichever way it
        // ends, by the signal or by _exit, no destructor of the copied objects runs, so only the
        // inherited handler could touch the file.
        if (child == 0) {
            ::raise(SIGTERM);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Counted after the child has ended: old.bmp and the parent's temporary file. With the
        // latter removed, the Commit below would have no file to rename.
        EXPECT_EQ(dir.Names().size(), 2u);
        EXPECT_TRUE(writer.Commit());
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"old.bmp"});
    EXPECT_EQ(ReadFileBytes(dir / "old.bmp"), (std::vector<BYTE>{'a', 'b', 'c'}));
}

}  // namespace
