// The host's file stream: ISBStream and ISBFileStream over a file (see streams.h).
//
// I/O goes through pread/pwrite at the stream's own position, so the descriptor's offset is
// never relied on. Reads are buffered (kFileStreamBufferSize bytes of raw file data). A file opened
// for writing is replaced only by Commit: a rename of the temporary file written instead, so
// a reader never sees the file half written, whatever stops the writer. Writes into such a
// temporary gather in blocks (the stream adapter hands over 1 KiB at a time), which a thread of
// the stream's own writes into the file while the next fills, once the file is past its first
// kWrittenHereUpTo bytes (the caller's thread writes those): the first of kFirstBlock bytes,
// the later ones twice as large up to kLargestBlock, so a small file costs little memory. A failure
// to write them stays with the stream: it fails the next Write that sends a block, and every Seek,
// GetSize, Flush and Commit, which wait for what was sent; bytes still pending when the last
// reference goes belong to a file that is dropped anyway. Other writes go straight to the file.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/huge_pages.h"
#include "host/stream_detail.h"
#include "host/streams.h"

namespace host {
namespace {

using detail::Fail;
using detail::kCR;
using detail::kLF;
using detail::kMaxPosition;

constexpr std::size_t kFirstBlock = std::size_t{1} << 16;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
// Blocks that end within this many bytes of the file's start are written by the caller's thread
// (BlockWriter::Send). Measured: a 0.9 MB save into a new file took 1.4 ms written here, 1.8 ms
// through the thread; saves of 9 MB and more gain from the thread.
constexpr std::uint64_t kWrittenHereUpTo = std::uint64_t{1} << 20;
// A replaced file from this size on is released apart (ReleaseReplaced).
constexpr off_t kReleaseApartFrom = off_t{256} << 10;

struct Block {
    LargeBlock bytes;  // faulted in at once: it is made to be filled
    std::size_t size = 0;
    char* data() const { return reinterpret_cast<char*>(bytes.get()); }
    static Block Make(std::size_t size) { return {AllocateLargeBlock(size), size}; }
};

std::string ErrnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Writes n bytes at offset at, all of them or up to a failure; the failure's error number or 0.
int PwriteAt(int fd, const char* from, std::size_t n, std::uint64_t at, std::size_t& done) {
    done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd, from + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(r);
    }
    return 0;
}

// Writes a stream's gathered blocks into its file on a thread of its own, in the order sent, so
// that the stream's writer fills the next block while the system copies the last. The first
// failure drops every block after it and stays.
class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd_(fd) {}
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;
    // Blocks still queued are dropped: their file is being dropped too.
    ~BlockWriter() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Queues the first n bytes of block for offset at and puts an empty block in its place. An
    // earlier failure's error number instead, leaving block as it was; 0 otherwise.
    int Send(Block& block, std::size_t n, std::uint64_t at) {
        std::unique_lock lock(mutex_);
        if (error_) return error_;
        // The start of a file is written here: starting the thread and waking it cost more than
        // writing a small file. Nothing was sent to a thread yet, so the order holds.
        if (!thread_.joinable() && at + n <= kWrittenHereUpTo) {
            std::size_t done = 0;
            return error_ = PwriteAt(fd_, block.data(), n, at, done);
        }
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                // No thread to be had: the caller's thread writes.
                std::size_t done = 0;
                return error_ = PwriteAt(fd_, block.data(), n, at, done);
            }
        }
        const std::size_t size = std::min(2 * block.size, kLargestBlock);
        queue_.push_back({std::move(block), n, at});
        changed_.notify_all();
        if (free_.empty() && made_ < kBlocks) {
            ++made_;
            block = Block::Make(size);
            return 0;
        }
        changed_.wait(lock, [&] { return !free_.empty(); });
        block = std::move(free_.back());
        free_.pop_back();
        return 0;
    }

    // Waits until every block sent is written or dropped; the first failure's error number or 0.
    int Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
        return error_;
    }

private:
    struct Job {
        Block block;
        std::size_t n;
        std::uint64_t at;
    };
    // Enough to keep the file busy while the writer formats; the stream's own block is one more.
    static constexpr std::size_t kBlocks = 3;

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            if (!error_) {
                lock.unlock();
                std::size_t done = 0;
                const int error = PwriteAt(fd_, job.block.data(), job.n, job.at, done);
                lock.lock();
                error_ = error;
            }
            free_.push_back(std::move(job.block));
            busy_ = false;
            changed_.notify_all();
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::vector<Block> free_;
    std::size_t made_ = 0;  // blocks made here (the stream's first is its own)
    bool busy_ = false;     // a job is out of the queue but not done
    bool stop_ = false;
    int error_ = 0;
    std::thread thread_;
};

// Where a stream opened for writing puts its bytes until Commit; no temporary for a file
// written in place.
struct Replacement {
    std::string target;     // the file Commit replaces (a symbolic link's target)
    std::string temporary;  // removed unless committed
};

int OpenRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Closes a descriptor of a file a rename has replaced. When it is the file's last reference,
// the system frees the file's pages and blocks then: 6 ms for 9 MB here, more than the whole
// save of a small document. A file of some size is therefore let go on a thread of its own, so
// that Commit returns once the new file is in place.
void ReleaseReplaced(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0 && st.st_size >= kReleaseApartFrom) {
        try {
            std::thread([fd] { ::close(fd); }).detach();
            return;
        } catch (const std::system_error&) {
            // No thread to be had: released here.
        }
    }
    ::close(fd);
}

class FileStream final : public detail::StreamBase<ISBStream, ISBFileStream> {
public:
    FileStream(int fd, std::string path, FileMode mode, Replacement replacement)
        : fd_(fd), path_(std::move(path)), mode_(mode), replacement_(std::move(replacement)) {
        if (!replacement_.temporary.empty()) gather_ = Block::Make(kFirstBlock);
    }

    HRESULT Read(void* buffer, ULONG count, ULONG* bytesRead) override {
        if (!bytesRead) return Fail(E_POINTER, "Read: null bytes-read pointer");
        *bytesRead = 0;
        if (mode_ == FileMode::Write) return Fail(E_ACCESSDENIED, "Read: " + path_ + " is open for writing only");
        if (count == 0) return S_OK;
        if (!buffer) return Fail(E_POINTER, "Read: null buffer");
        char* out = static_cast<char*>(buffer);
        ULONG n = 0;
        HRESULT hr = S_OK;
        while (n < count) {
            if (rpos_ == rlen_) {
                hr = Fill();
                if (FAILED(hr) || rlen_ == 0) break;  // failure or end of file
            }
            if (binary_) {
                std::size_t take = std::min<std::size_t>(rlen_ - rpos_, count - n);
                std::memcpy(out + n, buf_ + rpos_, take);
                n += static_cast<ULONG>(take);
                Advance(take);
                continue;
            }
            const char c = buf_[rpos_];
            if (c != kCR) {
                // The run up to the next CR goes whole.
                const std::size_t avail = std::min<std::size_t>(rlen_ - rpos_, count - n);
                const auto* cr = static_cast<const char*>(std::memchr(buf_ + rpos_, kCR, avail));
                const std::size_t take = cr ? static_cast<std::size_t>(cr - (buf_ + rpos_)) : avail;
                std::memcpy(out + n, buf_ + rpos_, take);
                n += static_cast<ULONG>(take);
                Advance(take);
            } else if (rpos_ + 1 < rlen_) {
                const bool pair = buf_[rpos_ + 1] == kLF;
                out[n++] = pair ? kLF : kCR;
                Advance(pair ? 2 : 1);
            } else {
                // The CR is the last byte of the buffer: look at the byte after it in the file.
                char next = 0;
                std::size_t got = 0;
                hr = PreadSome(&next, 1, pos_ + 1, got);
                if (FAILED(hr)) break;
                if (got == 1 && next == kLF) {
                    out[n++] = kLF;
                    pos_ += 2;
                    rpos_ = rlen_ = 0;  // the LF lies beyond the buffer
                } else {
                    out[n++] = kCR;  // a lone CR, or a CR at the end of the file
                    Advance(1);
                }
            }
        }
        *bytesRead = n;
        return hr;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* bytesWritten) override {
        if (bytesWritten) *bytesWritten = 0;
        if (mode_ == FileMode::Read) return Fail(E_ACCESSDENIED, "Write: " + path_ + " is open for reading only");
        if (count == 0) return S_OK;
        if (!buffer) return Fail(E_POINTER, "Write: null buffer");
        const char* in = static_cast<const char*>(buffer);
        // At most what these bytes become. Text doubles at most, and when that much fits the
        // gathering the line feeds need no count before the translation.
        std::size_t raw = count;
        if (!binary_) {
            const std::size_t doubled = 2 * raw;
            const bool fits = gather_.bytes && doubled <= gather_.size - wlen_ && pos_ + doubled <= kMaxPosition;
            raw = fits ? doubled : raw + detail::CountLineFeeds(in, count);
        }
        if (pos_ + raw > kMaxPosition)
            return Fail(STG_E_WRITEFAULT, "Write: " + path_ + " would grow past 4294967295 bytes");
        rpos_ = rlen_ = 0;  // the read buffer may hold the bytes about to change

        if (gather_.bytes) {
            // Pending bytes go first when these do not fit beside them; a failure to write them
            // takes none of this call's bytes.
            if (raw > gather_.size - wlen_) {
                if (HRESULT hr = SendPending(); FAILED(hr)) return hr;
            }
            if (raw <= gather_.size - wlen_) {
                char* at = gather_.data() + wlen_;
                std::size_t put = count;
                if (binary_)
                    std::memcpy(at, in, count);
                else
                    put = detail::TranslateLineEnds(in, count, at);
                wlen_ += put;
                pos_ += put;
                if (bytesWritten) *bytesWritten = count;
                return S_OK;
            }
        }
        // What goes straight to the file follows what was sent before it.
        if (HRESULT hr = FlushPending(); FAILED(hr)) return hr;
        if (binary_) {
            std::size_t done = 0;
            HRESULT hr = PwriteAll(in, count, done);
            if (bytesWritten) *bytesWritten = static_cast<ULONG>(done);
            return hr;
        }
        // Text mode: translate chunk by chunk; on a failure count the source bytes whose whole
        // translation reached the file.
        constexpr std::size_t kChunk = 2048;
        char translated[2 * kChunk];
        ULONG consumed = 0;
        while (consumed < count) {
            const std::size_t take = std::min<std::size_t>(kChunk, count - consumed);
            const std::size_t t = detail::TranslateLineEnds(in + consumed, take, translated);
            std::size_t done = 0;
            HRESULT hr = PwriteAll(translated, t, done);
            if (FAILED(hr)) {
                std::size_t rawSoFar = 0;
                for (std::size_t i = 0; i < take; ++i) {
                    rawSoFar += in[consumed + i] == kLF ? 2 : 1;
                    if (rawSoFar > done) break;
                    ++consumed;
                }
                if (bytesWritten) *bytesWritten = consumed;
                return hr;
            }
            consumed += static_cast<ULONG>(take);
        }
        if (bytesWritten) *bytesWritten = consumed;
        return S_OK;
    }

    HRESULT Seek(LONG offset, DWORD origin, ULONG* newPosition) override {
        if (HRESULT hr = FlushPending(); FAILED(hr)) return hr;
        std::uint64_t end = 0;
        if (origin == SB_SEEK_END) {
            HRESULT hr = FileSize(end);
            if (FAILED(hr)) return hr;
        }
        std::uint64_t target = 0;
        HRESULT hr = detail::SeekTarget(pos_, end, offset, origin, target);
        if (FAILED(hr)) return hr;
        // Keep the read buffer when the target lies inside it (the stream adapter's back-seeks).
        if (rlen_ > 0 && target >= bufStart_ && target <= bufStart_ + rlen_)
            rpos_ = static_cast<std::size_t>(target - bufStart_);
        else
            rpos_ = rlen_ = 0;
        pos_ = target;
        if (newPosition) *newPosition = static_cast<ULONG>(target);
        return S_OK;
    }

    HRESULT GetSize(ULONG* size) override {
        if (!size) return Fail(E_POINTER, "GetSize: null pointer");
        if (HRESULT hr = FlushPending(); FAILED(hr)) return hr;
        std::uint64_t bytes = 0;
        HRESULT hr = FileSize(bytes);
        if (FAILED(hr)) return hr;
        if (bytes > kMaxPosition)
            return Fail(E_FAIL, "GetSize: " + path_ + " is larger than 4294967295 bytes");
        *size = static_cast<ULONG>(bytes);
        return S_OK;
    }

    HRESULT GetFilePath(BSTR* path) override {
        if (!path) return Fail(E_POINTER, "GetFilePath: null pointer");
        *path = com::AllocBstrFromUtf8(path_);
        return *path ? S_OK : Fail(E_OUTOFMEMORY, "GetFilePath: out of memory");
    }

    HRESULT Flush() override { return FlushPending(); }

    HRESULT Commit() override {
        if (HRESULT hr = FlushPending(); FAILED(hr)) return hr;
        if (replacement_.temporary.empty()) return S_OK;
        // Held across the rename, so that the replaced file is released by ReleaseReplaced.
        const int replaced = OpenRetrying(replacement_.target, O_PATH | O_CLOEXEC);
        if (::rename(replacement_.temporary.c_str(), replacement_.target.c_str()) != 0) {
            const int error = errno;
            if (replaced >= 0) ::close(replaced);
            return Fail(STG_E_WRITEFAULT, ErrnoText("Commit: " + path_ + " cannot be replaced", error));
        }
        if (replaced >= 0) ReleaseReplaced(replaced);
        replacement_.temporary.clear();
        // The file is in place now: later writes go straight to it.
        writer_.reset();
        gather_ = {};
        return S_OK;
    }

private:
    ~FileStream() {
        writer_.reset();  // no write may outlive the descriptor
        ::close(fd_);
        if (!replacement_.temporary.empty()) ::unlink(replacement_.temporary.c_str());
    }

    void Advance(std::size_t n) {
        rpos_ += n;
        pos_ += n;
    }

    // Refills the buffer from the stream's position; rlen_ == 0 afterwards means end of file.
    HRESULT Fill() {
        rpos_ = rlen_ = 0;
        std::size_t got = 0;
        HRESULT hr = PreadSome(buf_, sizeof buf_, pos_, got);
        if (FAILED(hr)) return hr;
        bufStart_ = pos_;
        rlen_ = got;
        return S_OK;
    }

    HRESULT PreadSome(char* into, std::size_t n, std::uint64_t at, std::size_t& got) {
        got = 0;
        ssize_t r;
        do {
            r = ::pread(fd_, into, n, static_cast<off_t>(at));
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            const int error = errno;
            return Fail(STG_E_READFAULT, ErrnoText("Read: " + path_, error));
        }
        got = static_cast<std::size_t>(r);
        return S_OK;
    }

    // A write's failure (error number error, 0 for none).
    HRESULT WriteResult(int error) const {
        return error ? Fail(STG_E_WRITEFAULT, ErrnoText("Write: " + path_, error)) : S_OK;
    }

    // Writes n bytes at offset at; done counts what reached the file.
    HRESULT PwriteAt(const char* from, std::size_t n, std::uint64_t at, std::size_t& done) {
        return WriteResult(host::PwriteAt(fd_, from, n, at, done));
    }

    // Writes n bytes at the stream's position and advances it by what reached the file.
    HRESULT PwriteAll(const char* from, std::size_t n, std::size_t& done) {
        HRESULT hr = PwriteAt(from, n, pos_, done);
        pos_ += done;
        return hr;
    }

    // Hands the gathered bytes, which end at the stream's position, to the block writer; they
    // stay gathered when an earlier block failed.
    HRESULT SendPending() {
        if (wlen_ == 0) return S_OK;
        if (!writer_) writer_ = std::make_unique<BlockWriter>(fd_);
        if (HRESULT hr = WriteResult(writer_->Send(gather_, wlen_, pos_ - wlen_)); FAILED(hr)) return hr;
        wlen_ = 0;
        return S_OK;
    }

    // Sends the gathered bytes and waits until everything sent is in the file.
    HRESULT FlushPending() {
        if (HRESULT hr = SendPending(); FAILED(hr)) return hr;
        return writer_ ? WriteResult(writer_->Wait()) : S_OK;
    }

    HRESULT FileSize(std::uint64_t& bytes) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            const int error = errno;
            return Fail(E_FAIL, ErrnoText("GetSize: " + path_, error));
        }
        bytes = static_cast<std::uint64_t>(st.st_size);
        return S_OK;
    }

    int fd_;
    std::string path_;
    FileMode mode_;
    Replacement replacement_;
    std::uint64_t pos_ = 0;       // raw offset of the next byte read or written
    std::uint64_t bufStart_ = 0;  // file offset of buf_[0]
    std::size_t rpos_ = 0;        // next unread byte of buf_; pos_ == bufStart_ + rpos_ while rlen_ > 0
    std::size_t rlen_ = 0;        // valid bytes in buf_
    char buf_[kFileStreamBufferSize];
    Block gather_;                    // writes gather here (a stream into a temporary file)
    std::size_t wlen_ = 0;            // bytes gathered, ending at pos_, not yet sent
    std::unique_ptr<BlockWriter> writer_;  // once a block is sent
};

HRESULT OpenFailure(const std::string& path, int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return Fail(STG_E_FILENOTFOUND, Cfx::CfxFormat(Cfx::CfxResult::StandardDescription(STG_E_FILENOTFOUND), {path}));
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return Fail(E_ACCESSDENIED, ErrnoText("Cannot open " + path, error));
        default:
            return Fail(E_FAIL, ErrnoText("Cannot open " + path, error));
    }
}

// A name no other writer picks: ".<name>.<6 characters>" beside the file.
std::string TemporaryName(const std::string& target) {
    // Streams may be opened on several threads at once.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t v = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (static_cast<std::uint64_t>(::getpid()) << 40) ^ ((counter.fetch_add(1) + 1) * 0x9e3779b97f4a7c15ull);
    v ^= v >> 31;
    v *= 0xbf58476d1ce4e5b9ull;
    v ^= v >> 29;
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i, v /= 62) suffix.push_back(kLetters[v % 62]);
    const std::size_t slash = target.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return target.substr(0, start) + "." + target.substr(start) + "." + suffix;
}

// Opens the file a write of path fills: a new temporary file beside the target, which takes the
// target's permissions, or path itself when it names something other than a regular file.
HRESULT OpenForReplacing(const std::string& path, int& fd, Replacement& replacement) {
    replacement.target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The link stays; the file it names is replaced.
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            replacement.target = resolved;
            std::free(resolved);
        }
    }
    const bool exists = ::stat(replacement.target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return Fail(E_ACCESSDENIED, "Cannot open " + path + ": it is a directory");
    if (exists && !S_ISREG(st.st_mode)) {
        fd = OpenRetrying(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return OpenFailure(path, errno);
        replacement = {};
        return S_OK;
    }
    // A file that may not be written is not replaced either.
    if (exists && ::faccessat(AT_FDCWD, replacement.target.c_str(), W_OK, AT_EACCESS) != 0)
        return OpenFailure(path, errno);
    for (int attempt = 0;; ++attempt) {
        replacement.temporary = TemporaryName(replacement.target);
        fd = OpenRetrying(replacement.temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
        if (fd >= 0) break;
        if (errno != EEXIST || attempt == 100) {
            const int error = errno;
            replacement.temporary.clear();
            return OpenFailure(path, error);
        }
    }
    if (exists) ::fchmod(fd, st.st_mode & 07777);  // a file of another owner keeps what it can
    return S_OK;
}

}  // namespace

HRESULT CreateFileStream(const std::string& path, FileMode mode, ISBStream** out) {
    if (!out) return Fail(E_POINTER, "CreateFileStream: null out pointer");
    *out = nullptr;
    int fd = -1;
    Replacement replacement;
    switch (mode) {
        case FileMode::Read: fd = OpenRetrying(path, O_RDONLY | O_CLOEXEC); break;
        case FileMode::ReadWrite: fd = OpenRetrying(path, O_RDWR | O_CREAT | O_CLOEXEC); break;
        case FileMode::Write: {
            if (HRESULT hr = OpenForReplacing(path, fd, replacement); FAILED(hr)) return hr;
            break;
        }
        default: return Fail(E_INVALIDARG, "CreateFileStream: unknown mode");
    }
    if (fd < 0) return OpenFailure(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Fail(E_ACCESSDENIED, "Cannot open " + path + ": it is a directory");
    }
    try {
        *out = static_cast<ISBStream*>(new FileStream(fd, path, mode, replacement));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        if (!replacement.temporary.empty()) ::unlink(replacement.temporary.c_str());
        return Fail(E_OUTOFMEMORY, "CreateFileStream: out of memory");
    }
    return S_OK;
}

HRESULT FlushFileStream(ISBStream* stream) {
    if (!stream) return Fail(E_POINTER, "FlushFileStream: null stream");
    CfxComPtr<ISBFileStream> file;
    if (FAILED(stream->QueryInterface(IID_ISBFileStream, file.OutVoid()))) return S_OK;
    return file->Flush();
}

HRESULT CommitFileStream(ISBStream* stream) {
    if (!stream) return Fail(E_POINTER, "CommitFileStream: null stream");
    CfxComPtr<ISBFileStream> file;
    if (FAILED(stream->QueryInterface(IID_ISBFileStream, file.OutVoid()))) return S_OK;
    return file->Commit();
}

}  // namespace host
