// A file system that keeps only what was synced, for tests of what survives a power
// cut. Usage: power_cut_fs MOUNTPOINT IMAGEDIR
// One flat folder in memory. Every file has what its readers see now and what is on
// "stable storage": its data becomes durable when the file is synced, its name when
// the folder is synced. SIGUSR1 cuts the power: from then on every operation fails
// with EIO and nothing more becomes durable. When it is unmounted (SIGTERM), it writes
// the durable image, one file each, into IMAGEDIR.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

struct File {
    std::string now;
    std::string durable;
    bool named = false;  // its name is durable
};

std::map<std::string, File> files;  // by path, "/name"
std::string imageDir;
volatile sig_atomic_t powerCut = 0;

File* Find(const char* path)
{
    auto it = files.find(path);
    return it == files.end() ? nullptr : &it->second;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*)
{
    std::memset(st, 0, sizeof *st);
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    File* f = Find(path);
    if (!f)
        return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(f->now.size());
    return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& [path, file] : files)
        fill(buffer, path.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int Create(const char* path, mode_t, fuse_file_info*)
{
    if (powerCut)
        return -EIO;
    files.try_emplace(path);
    return 0;
}

int Open(const char* path, fuse_file_info* fi)
{
    if (powerCut)
        return -EIO;
    File* f = Find(path);
    if (!f)
        return -ENOENT;
    if (fi->flags & O_TRUNC)
        f->now.clear();
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*)
{
    if (powerCut)
        return -EIO;
    File* f = Find(path);
    if (!f)
        return -ENOENT;
    if (static_cast<size_t>(offset) >= f->now.size())
        return 0;
    size_t n = std::min(size, f->now.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, f->now.data() + offset, n);
    return static_cast<int>(n);
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    if (powerCut)
        return -EIO;
    File* f = Find(path);
    if (!f)
        return -ENOENT;
    size_t at = (fi->flags & O_APPEND) ? f->now.size() : static_cast<size_t>(offset);
    if (f->now.size() < at + size)
        f->now.resize(at + size);
    std::memcpy(f->now.data() + at, buffer, size);
    return static_cast<int>(size);
}

int Truncate(const char* path, off_t size, fuse_file_info*)
{
    if (powerCut)
        return -EIO;
    File* f = Find(path);
    if (!f)
        return -ENOENT;
    f->now.resize(static_cast<size_t>(size));
    return 0;
}

int Sync(const char* path, int, fuse_file_info*)
{
    if (powerCut)
        return -EIO;
    if (File* f = Find(path)) {
        f->durable = f->now;
    }
    return 0;
}

int SyncFolder(const char*, int, fuse_file_info*)
{
    if (powerCut)
        return -EIO;
    for (auto& [path, file] : files)
        file.named = true;
    return 0;
}

int Unlink(const char* path)
{
    if (powerCut)
        return -EIO;
    return files.erase(path) ? 0 : -ENOENT;
}

int Nothing(const char*, fuse_file_info*)
{
    return 0;
}

int SetTimes(const char*, const timespec*, fuse_file_info*)
{
    return 0;
}

void OnPowerCut(int)
{
    powerCut = 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MOUNTPOINT IMAGEDIR\n", argv[0]);
        return 2;
    }
    imageDir = argv[2];
    struct sigaction action {};
    action.sa_handler = OnPowerCut;
    sigaction(SIGUSR1, &action, nullptr);

    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.create = Create;
    operations.open = Open;
    operations.read = Read;
    operations.write = Write;
    operations.truncate = Truncate;
    operations.fsync = Sync;
    operations.fsyncdir = SyncFolder;
    operations.unlink = Unlink;
    operations.flush = Nothing;
    operations.release = Nothing;
    operations.utimens = SetTimes;
    // Foreground, one thread, every write straight to us (no cache of our own data).
    char* fuseArgs[] = {argv[0], argv[1], const_cast<char*>("-f"), const_cast<char*>("-s"),
                        const_cast<char*>("-o"), const_cast<char*>("fsname=powercut,attr_timeout=0,entry_timeout=0")};
    int status = fuse_main(6, fuseArgs, &operations, nullptr);

    for (const auto& [path, file] : files)
        if (file.named)
            std::ofstream(imageDir + path, std::ios::binary) << file.durable;
    return status;
}
