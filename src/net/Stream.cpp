// Memory and file streams for the transport's receive and send sides.
#include "net/Stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace net {

std::size_t TMemoryStream::Write(const void* data, std::size_t len) {
  // Writing past the end grows the buffer first, so a write after Seek overwrites in place: size
  // 10, pos 8, len 5 gives size 13, pos 13.
  if (pos_ + len > data_.size()) data_.resize(pos_ + len);
  if (len) std::memcpy(data_.data() + pos_, data, len);
  pos_ += len;
  return len;
}

std::size_t TMemoryStream::Read(void* data, std::size_t len) {
  // A position at or past the end reads 0 bytes, and the subtraction cannot wrap.
  std::size_t n = pos_ < data_.size() ? std::min(len, data_.size() - pos_) : 0;
  if (n) std::memcpy(data, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

void TMemoryStream::Seek(std::int64_t position) {
  pos_ = static_cast<std::size_t>(std::clamp<std::int64_t>(position, 0, Size()));
}

void TMemoryStream::SetSize(std::int64_t size) {
  data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  // Shrinking pulls the position back to the new end.
  pos_ = std::min(pos_, data_.size());
}

TFileStream::~TFileStream() { Close(); }

bool TFileStream::Create(const std::string& path) {
  Close();
  // O_TRUNC empties an existing file, and O_CLOEXEC keeps the descriptor out of programs started
  // by exec.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pos_ = 0;
  return fd_ >= 0;
}

bool TFileStream::CreateRefusingLinks(const std::string& path) {
  Close();
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  pos_ = 0;
  return fd_ >= 0;
}

bool TFileStream::OpenExistingRefusingLinks(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  pos_ = 0;
  return fd_ >= 0;
}

bool TFileStream::OpenOrCreateRefusingLinks(const std::string& path) {
  Close();
  // There is no O_TRUNC here, so an existing file keeps its content.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  pos_ = 0;
  return fd_ >= 0;
}

// LOCK_NB returns false at once when another open file holds the lock, instead of waiting.
bool TFileStream::TryLockExclusive() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

bool TFileStream::OpenRead(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  pos_ = 0;
  return fd_ >= 0;
}

void TFileStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = 0;
}

std::size_t TFileStream::Write(const void* data, std::size_t len) {
  if (fd_ < 0) return 0;
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < len) {
    // pwrite at pos_ leaves the descriptor's own offset unused. Partial writes loop, EINTR
    // retries, and an error or a zero write stops the loop, so the result may be less than len.
    ssize_t n = ::pwrite(fd_, p + done, len - done, pos_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    pos_ += n;
  }
  return done;
}

std::size_t TFileStream::WriteAt(std::int64_t position, const void* data, std::size_t len) {
  if (fd_ < 0 || position < 0) return 0;
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < len) {
    // Writes at the given position and never moves pos_.
    const ssize_t n = ::pwrite(fd_, p + done, len - done, position + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t TFileStream::Read(void* data, std::size_t len) {
  if (fd_ < 0) return 0;
  ssize_t n;
  do {
    n = ::pread(fd_, data, len, pos_);
  } while (n < 0 && errno == EINTR);
  // An error and end of file both return 0.
  if (n <= 0) return 0;
  pos_ += n;
  return static_cast<std::size_t>(n);
}

std::int64_t TFileStream::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

// The position stays within the current file size; a closed stream or a failed fstat gives a size
// of 0.
void TFileStream::Seek(std::int64_t position) { pos_ = std::clamp<std::int64_t>(position, 0, Size()); }

void TFileStream::SetSize(std::int64_t size) {
  if (fd_ < 0) return;
  // The position moves back only when the truncate succeeded.
  if (::ftruncate(fd_, std::max<std::int64_t>(size, 0)) == 0) pos_ = std::min(pos_, std::max<std::int64_t>(size, 0));
}

}  // namespace net
