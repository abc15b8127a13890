#include "core/message/text_file.h"

#include "core/conversion/conversion_error.h"
#include "core/message/huge_pages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>

#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <cstring>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

QString system_error(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString display_path(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Index of the first byte that does not belong to a well-formed UTF-8 sequence, or -1. Rejects overlong
// forms, encoded surrogates, code points above U+10FFFF and truncated sequences.
qsizetype first_invalid_utf8(const unsigned char* data, qsizetype size)
{
    qsizetype i = 0;
    while (i < size) {
        // ASCII runs dominate HL7 text: test thirty-two bytes at a time, then eight.
        while (i + 32 <= size) {
            quint64 words[4];
            std::memcpy(words, data + i, 32);
            if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL)
                break;
            i += 32;
        }
        while (i + 8 <= size) {
            quint64 word;
            std::memcpy(&word, data + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char c = data[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (i + length > size)
            return i;
        for (int k = 1; k < length; ++k) {
            const unsigned char next = data[i + k];
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (next < lo || next > hi)
                return i;
        }
        i += length;
    }
    return -1;
}

// The UTF-8 check of a file's bytes as they are read, each piece while it is still in the cache: the bytes up
// to the last one that can start a sequence are checked, the rest with the next piece or at the end. No
// sequence ends past a byte that is not a continuation byte, so a piece ends where a check of all the bytes
// at once would pass too, and the offset found is the one that check finds.
class Utf8Check
{
public:
    // The bytes [0, filled) are read.
    void read(const unsigned char* data, qsizetype filled)
    {
        if (invalid >= 0 || filled <= checked)
            return;
        qsizetype end = filled - 1; // checked with the next piece
        for (int back = 0; back < 3 && end > checked && is_continuation(data[end]); ++back)
            --end;
        if (end <= checked || is_continuation(data[end]))
            return;
        const qsizetype found = first_invalid_utf8(data + checked, end - checked);
        if (found >= 0)
            invalid = checked + found;
        else
            checked = end;
    }

    // All the bytes are read: the offset of the first bad byte, or -1.
    qsizetype finish(const unsigned char* data, qsizetype size)
    {
        if (invalid < 0 && size > checked) {
            const qsizetype found = first_invalid_utf8(data + checked, size - checked);
            if (found >= 0)
                invalid = checked + found;
        }
        return invalid;
    }

private:
    static bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

    qsizetype checked = 0;  // the bytes before are well-formed, and a sequence starts here
    qsizetype invalid = -1; // the first bad byte, once found
};

// CR LF and lone CR become LF, in place.
void normalise_line_ends(QString& text)
{
    qsizetype cr = text.indexOf(u'\r');
    if (cr < 0)
        return;
    char16_t* data = reinterpret_cast<char16_t*>(text.data());
    const qsizetype size = text.size();
    const QStringView view(data, size);
    qsizetype out = cr;
    while (cr >= 0) {
        data[out++] = u'\n';
        qsizetype in = cr + 1;
        if (in < size && data[in] == u'\n')
            ++in;
        // Move the run up to the next CR in one piece.
        const qsizetype next = in < size ? view.indexOf(u'\r', in) : -1;
        const qsizetype run_end = next < 0 ? size : next;
        if (out != in)
            std::memmove(data + out, data + in, size_t(run_end - in) * sizeof(char16_t));
        out += run_end - in;
        cr = next;
    }
    text.truncate(out);
}

// QString::fromUtf8 drops a leading byte-order mark (and, after one is cut off by hand, the next one); the
// text must keep every one as U+FEFF.
QString decode_keeping_bom(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString random_tag()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16);
}

// Refuses text with an unpaired surrogate, which toUtf8 would quietly write as U+FFFD.
QByteArray encode_text(const QString& path, const QString& text)
{
    // Stateless: a surrogate left unpaired at the very end is an error too, not held back for more input.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) {
        qsizetype at = 0;
        qsizetype character = 0; // code points before it
        for (; at < text.size(); ++character) {
            const QChar c = text[at];
            if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
                at += 2;
            else if (c.isSurrogate())
                break;
            else
                ++at;
        }
        const uint unit = at < text.size() ? text[at].unicode() : 0;
        throw ConversionError(u"Cannot write %1: the text holds an unpaired surrogate (U+%2 at character %3), "
                              "which UTF-8 cannot encode"_s.arg(display_path(path))
                                  .arg(QString::number(unit, 16).toUpper())
                                  .arg(character));
    }
#ifdef Q_OS_WIN
    bytes.replace("\n", "\r\n");
#endif
    return bytes;
}

#ifdef Q_OS_UNIX
void write_all(int fd, const QByteArray& data, const QString& target)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, p, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), system_error(errno)));
        }
        p += written;
        left -= written;
    }
}
#endif

} // namespace

qsizetype first_invalid_utf8_offset(QByteArrayView bytes)
{
    return first_invalid_utf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool decode_utf8_strict(const QByteArray& bytes, QString& text, qsizetype& error_offset)
{
    error_offset = first_invalid_utf8(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
    if (error_offset >= 0)
        return false;
    text = decode_keeping_bom(bytes);
    return true;
}

namespace {

#ifdef Q_OS_UNIX
// The bytes a read takes at a time where each piece is checked as it comes: a piece that fits in the cache.
constexpr size_t READ_PIECE = size_t(256) << 10;

// What a path that is not a regular file names instead, for the sentence that refuses it.
QString kind_of_file(mode_t mode)
{
    if (S_ISCHR(mode))
        return u"a character device"_s;
    if (S_ISBLK(mode))
        return u"a block device"_s;
    if (S_ISFIFO(mode))
        return u"a pipe"_s;
    if (S_ISSOCK(mode))
        return u"a socket"_s;
    return u"a special file"_s;
}

// The whole file, read with read() rather than mapped: a file that another program truncates while it is
// read is then an error naming it, not a fault that ends the process. One open and one fstat per file; only
// a regular file is read, so a device such as /dev/zero or a pipe without a writer cannot hang the read.
// Bytes is a QByteArray or a FileBytes: resize keeps what is there, truncate only shortens. With a Check, the
// file is read a piece at a time and each piece handed to it at once, while it is in the cache.
template <typename Bytes, typename Check = std::nullptr_t>
Bytes read_whole_file_as(const QString& path, Check* check = nullptr)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        // Non-blocking, so that opening a pipe nobody writes to returns at once; regular files ignore it.
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw ConversionError(u"Cannot open %1: %2"_s.arg(display_path(path), system_error(errno)));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0)
        throw ConversionError(u"Cannot read %1: %2"_s.arg(display_path(path), system_error(errno)));
    if (S_ISDIR(info.st_mode))
        throw ConversionError(u"Cannot read %1: it is a folder, not a file"_s.arg(display_path(path)));
    if (!S_ISREG(info.st_mode))
        throw ConversionError(u"Cannot read %1: it is %2, not a regular file"_s.arg(display_path(path),
                                                                                 kind_of_file(info.st_mode)));
    if (info.st_size >= qint64(std::numeric_limits<qsizetype>::max() / 2))
        throw ConversionError(u"Cannot read %1: it is too large to be read into memory"_s.arg(display_path(path)));
    const qsizetype expected = qsizetype(info.st_size);
    Bytes bytes;
    try {
        // One byte more than the file holds, so that the read that finds its end needs no larger buffer.
        bytes.resize(expected + 1);
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError(u"Cannot read %1: not enough memory for its %2 bytes"_s.arg(display_path(path))
                                   .arg(expected));
    }
    advise_huge_pages(bytes.data(), size_t(bytes.size()));
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // The file may have grown since fstat: look for more, a little at a time.
            if (bytes.size() >= std::numeric_limits<qsizetype>::max() / 4)
                throw ConversionError(u"Cannot read %1: it is too large to be read into memory"_s.arg(
                    display_path(path)));
            bytes.resize(filled + qMax<qsizetype>(4096, filled / 2));
        }
        size_t wanted = size_t(bytes.size() - filled);
        if constexpr (!std::is_same_v<Check, std::nullptr_t>)
            wanted = std::min(wanted, READ_PIECE);
        const ssize_t got = ::read(fd, bytes.data() + filled, wanted);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw ConversionError(u"Cannot read %1: %2"_s.arg(display_path(path), system_error(errno)));
        }
        if (got == 0)
            break;
        filled += got;
        if constexpr (!std::is_same_v<Check, std::nullptr_t>)
            check->read(reinterpret_cast<const unsigned char*>(bytes.data()), filled);
    }
    if (filled < expected)
        throw ConversionError(u"Cannot read %1: the file shrank from %2 to %3 bytes while it was read"_s.arg(
            display_path(path), QString::number(expected), QString::number(filled)));
    bytes.truncate(filled);
    return bytes;
}

QByteArray read_whole_file(const QString& path)
{
    return read_whole_file_as<QByteArray>(path);
}
#else
QByteArray read_whole_file(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        throw ConversionError(u"Cannot read %1: it is a folder, not a file"_s.arg(display_path(path)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError(u"Cannot open %1: %2"_s.arg(display_path(path), file.errorString()));
    if (file.isSequential())
        throw ConversionError(u"Cannot read %1: it is not a regular file"_s.arg(display_path(path)));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ConversionError(u"Cannot read %1: %2"_s.arg(display_path(path), file.errorString()));
    return bytes;
}
#endif

} // namespace

QByteArray read_binary_file(const QString& path)
{
    return read_whole_file(path);
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : block(std::exchange(other.block, nullptr))
    , length(std::exchange(other.length, 0))
    , capacity(std::exchange(other.capacity, 0))
{
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept
{
    if (this != &other) {
        release();
        block = std::exchange(other.block, nullptr);
        length = std::exchange(other.length, 0);
        capacity = std::exchange(other.capacity, 0);
    }
    return *this;
}

void FileBytes::release() noexcept
{
    if (block && capacity >= HUGE_PAGE_SIZE)
        ::operator delete(block, std::align_val_t(HUGE_PAGE_SIZE));
    else if (block)
        ::operator delete(block);
    block = nullptr;
    length = 0;
    capacity = 0;
}

void FileBytes::resize(qsizetype size)
{
    if (size_t(size) > capacity) {
        // Whole huge pages from one on, so that none of the file lies in small pages.
        size_t wanted = size_t(size);
        char* grown;
        if (wanted >= HUGE_PAGE_SIZE) {
            wanted = (wanted + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
            grown = static_cast<char*>(::operator new(wanted, std::align_val_t(HUGE_PAGE_SIZE)));
            advise_huge_pages(grown, wanted);
        } else {
            grown = static_cast<char*>(::operator new(wanted));
        }
        if (length > 0)
            std::memcpy(grown, block, size_t(length));
        const qsizetype kept = length;
        release();
        block = grown;
        length = kept;
        capacity = wanted;
    }
    length = size;
}


void require_regular_file(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw ConversionError(u"Cannot open %1: %2"_s.arg(display_path(path), system_error(errno)));
    if (S_ISDIR(info.st_mode))
        throw ConversionError(u"Cannot read %1: it is a folder, not a file"_s.arg(display_path(path)));
    if (!S_ISREG(info.st_mode))
        throw ConversionError(u"Cannot read %1: it is %2, not a regular file"_s.arg(display_path(path),
                                                                                 kind_of_file(info.st_mode)));
#else
    const QFileInfo info(path);
    if (info.isDir())
        throw ConversionError(u"Cannot read %1: it is a folder, not a file"_s.arg(display_path(path)));
    if (info.exists() && !info.isFile())
        throw ConversionError(u"Cannot read %1: it is not a regular file"_s.arg(display_path(path)));
#endif
}

namespace {

void refuse_utf8(const QString& path, const uchar* data, qsizetype offset)
{
    if (offset >= 0) {
        const QString byte = u"%1"_s.arg(data[offset], 2, 16, QChar(u'0')).toUpper();
        throw ConversionError(u"%1 is not valid UTF-8 text: byte 0x%2 at byte offset %3 does not belong to a "
                              "UTF-8 sequence"_s.arg(display_path(path), byte, QString::number(offset)));
    }
}

void check_utf8(const QString& path, const uchar* data, qsizetype length)
{
    refuse_utf8(path, data, first_invalid_utf8(data, length));
}

void normalise_line_ends(QByteArray& bytes)
{
    char* data = bytes.data();
    const qsizetype size = bytes.size();
    const auto find_cr = [&](qsizetype from) -> qsizetype {
        if (from >= size)
            return -1;
        const void* found = std::memchr(data + from, '\r', size_t(size - from));
        return found ? static_cast<const char*>(found) - data : -1;
    };
    qsizetype cr = find_cr(0);
    if (cr < 0)
        return;
    qsizetype out = cr;
    while (cr >= 0) {
        data[out++] = '\n';
        qsizetype in = cr + 1;
        if (in < size && data[in] == '\n')
            ++in;
        // Move the run up to the next CR in one piece.
        const qsizetype next = in < size ? find_cr(in) : -1;
        const qsizetype run_end = next < 0 ? size : next;
        if (out != in)
            std::memmove(data + out, data + in, size_t(run_end - in));
        out += run_end - in;
        cr = next;
    }
    bytes.truncate(out);
}

} // namespace

QByteArray read_utf8_file(const QString& path)
{
    QByteArray bytes = read_binary_file(path);
    check_utf8(path, reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
    return bytes;
}

FileBytes read_utf8_file_bytes(const QString& path)
{
#ifdef Q_OS_UNIX
    Utf8Check check;
    FileBytes bytes = read_whole_file_as<FileBytes>(path, &check);
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    refuse_utf8(path, data, check.finish(data, bytes.size()));
#else
    const QByteArray read = read_whole_file(path);
    FileBytes bytes;
    bytes.resize(read.size());
    std::memcpy(bytes.data(), read.constData(), size_t(read.size()));
    check_utf8(path, reinterpret_cast<const uchar*>(bytes.data()), bytes.size());
#endif
    return bytes;
}

QString read_text_file(const QString& path)
{
    // One pass validates the bytes, one decodes them, one turns CRs into LFs.
    const QByteArray bytes = read_whole_file(path);
    check_utf8(path, reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
    QString text;
    try {
        text = decode_keeping_bom(bytes); // twice the bytes, beside them
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError(u"Cannot read %1: not enough memory for its %2 bytes as text"_s.arg(display_path(path))
                                   .arg(bytes.size()));
    }
    normalise_line_ends(text);
    return text;
}

QByteArray read_utf8_text_file(const QString& path)
{
    QByteArray bytes = read_utf8_file(path);
    normalise_line_ends(bytes);
    return bytes;
}

void write_text_file(const QString& path, const QString& text, const WriteOptions& options)
{
    write_binary_file(path, encode_text(path, text), options);
}

void write_utf8_text_file(const QString& path, QByteArray utf8_text, const WriteOptions& options)
{
#ifdef Q_OS_WIN
    utf8_text.replace("\n", "\r\n");
#endif
    write_binary_file(path, utf8_text, options);
}

void write_binary_file(const QString& path, const QByteArray& data, const WriteOptions& options)
{
    PendingFile pending(path, options, PendingFile::Access::ByDescriptor);
#ifdef Q_OS_UNIX
    // Written through the descriptor that created the temporary file: one open per saved file.
    write_all(pending.descriptor(), data, pending.target_path());
#else
    QFile file(pending.temp_path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() || !file.flush())
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(path), file.errorString()));
    file.close();
#endif
    pending.commit();
}

void sync_file_system(const QString& folder)
{
#ifdef Q_OS_LINUX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw ConversionError(u"Cannot flush the files in %1 to disk: %2"_s.arg(display_path(folder), system_error(errno)));
    const int result = ::syncfs(fd);
    const int code = errno;
    ::close(fd);
    // A write the system could not put on disk shows here, after every file was renamed into place.
    if (result != 0)
        throw ConversionError(u"Cannot flush the files in %1 to disk: %2"_s.arg(display_path(folder), system_error(code)));
#elif defined(Q_OS_UNIX)
    Q_UNUSED(folder);
    ::sync();
#else
    Q_UNUSED(folder);
#endif
}

#ifdef Q_OS_UNIX
namespace {

// The temporary files of the saves under way, for a signal handler to remove: fixed slots, since a handler
// may neither allocate nor lock. A slot is free (0), being filled (1) or holds a path (2). Initialised before
// the program runs rather than at its start, so that no page of them is touched until a save takes a slot.
struct PendingSlot
{
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
constinit PendingSlot pending_slots[32];

int register_pending(const QByteArray& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < int(std::size(pending_slots)); ++i) {
        int expected = 0;
        if (pending_slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            std::memcpy(pending_slots[i].path, path.constData(), size_t(path.size()) + 1);
            pending_slots[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1; // more saves at once than slots: this one is not removed by a signal
}

void unregister_pending(int slot)
{
    if (slot >= 0)
        pending_slots[slot].state.store(0, std::memory_order_release);
}

extern "C" void remove_pending_and_die(int signal_number)
{
    remove_pending_files_now();
    // SA_RESETHAND has restored the default action: the process ends by the signal, as it would have.
    ::raise(signal_number);
}

// A link is written through, like any editor does, rather than replaced by a plain file; also a link whose
// target does not exist yet, which the save then creates. Gives the path of the file to write and, through
// `info` and the result's second member, what lstat found there (one call for a path that is no link).
std::pair<QString, bool> resolve_links(const QString& path, struct stat& info)
{
    QString current = path;
    for (int depth = 0; depth < 40; ++depth) {
        const QByteArray name = QFile::encodeName(current);
        if (::lstat(name.constData(), &info) != 0)
            return {current, false};
        if (!S_ISLNK(info.st_mode))
            return {current, true};
        QByteArray target(info.st_size > 0 ? qsizetype(info.st_size) + 1 : PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(name.constData(), target.data(), size_t(target.size()));
        if (length < 0 || length >= target.size())
            throw ConversionError(u"Cannot write %1: its link cannot be read"_s.arg(display_path(path)));
        target.truncate(length);
        const QString next = QFile::decodeName(target);
        current = QDir::isAbsolutePath(next) ? next : QDir::cleanPath(QFileInfo(current).path() + u'/' + next);
    }
    throw ConversionError(u"Cannot write %1: too many levels of symbolic links"_s.arg(display_path(path)));
}

#ifdef Q_OS_LINUX
// A temporary file without a name in folder, or -1 where the file system makes none (or /proc, through which
// it is linked, is missing): then the save takes a named one.
int open_unnamed(const QString& folder)
{
    static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
    if (!linkable)
        return -1;
    int fd;
    do {
        fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
#endif

// Gives an unnamed temporary file its name, refusing an existing target in the same step, and closes it.
void link_into_place(int fd, const QString& target)
{
#ifdef Q_OS_LINUX
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const QByteArray name = QFile::encodeName(target);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EEXIST)
            throw OutputExistsError(u"Output file already exists: %1"_s.arg(display_path(target)));
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), system_error(code)));
    }
    // A failed close is a failed write too: the name just made goes again.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(name.constData());
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), system_error(code)));
    }
#else
    // Only Linux makes unnamed files.
    Q_UNUSED(fd);
    Q_UNUSED(target);
    Q_UNREACHABLE();
#endif
}

} // namespace

void remove_pending_files_now() noexcept
{
    for (PendingSlot& slot : pending_slots) {
        if (slot.state.load(std::memory_order_acquire) == 2)
            ::unlink(slot.path);
    }
}

void remove_pending_files_on_termination()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_pending_and_die;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        // A signal the caller's parent set to be ignored (nohup) stays ignored.
        struct sigaction previous;
        if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    // A write beyond the file-size limit (RLIMIT_FSIZE) then fails with EFBIG and is reported as a failed
    // write, old file kept, rather than SIGXFSZ ending the process with its temporary file left behind.
    ::signal(SIGXFSZ, SIG_IGN);
}

PendingFile::PendingFile(const QString& target_path, const WriteOptions& write_options, [[maybe_unused]] Access access)
    : options(write_options)
{
    struct stat existing;
    bool exists;
    std::tie(target, exists) = resolve_links(target_path, existing);
    const QFileInfo info(target);
    if (exists && S_ISDIR(existing.st_mode))
        throw ConversionError(u"Cannot write %1: it is a folder"_s.arg(display_path(target)));
    if (exists && !S_ISREG(existing.st_mode))
        throw ConversionError(u"Cannot write %1: it is not a regular file"_s.arg(display_path(target)));
    // The rename would replace a file that its mode protects from being written: refused, as writing into
    // it would be.
    if (exists && options.replace_existing
        && ::faccessat(AT_FDCWD, QFile::encodeName(target).constData(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        throw ConversionError(u"Cannot write %1: the file is read-only"_s.arg(display_path(target)));
    const QString folder = info.absolutePath();
#ifdef Q_OS_LINUX
    // Linked into place only if the target is not there, so it needs neither the old file's owner and mode
    // nor a name of its own.
    if (access == Access::ByDescriptor && !options.replace_existing) {
        fd = open_unnamed(folder);
        if (fd >= 0)
            return;
    }
#endif
    // A short name whatever the target's length, so a target name near the limit of 255 bytes is no
    // obstacle. A replaced file's data is never readable by more people than the old file's: the temporary
    // file starts private and takes the old file's owner, group and mode; a new file gets the usual
    // permissions (0666 less the umask).
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = u"%1/.tlv%2.tmp"_s.arg(folder, random_tag());
        const QByteArray candidate_name = QFile::encodeName(candidate);
        slot = register_pending(candidate_name);
        const int created = ::open(candidate_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                                   exists ? 0600 : 0666);
        if (created >= 0) {
            fd = created;
            temp = candidate;
            if (exists) {
                if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
                    && ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
                    (void)::fchown(fd, uid_t(-1), existing.st_gid); // the group alone, where that is allowed
                if (::fchmod(fd, existing.st_mode & 07777) != 0)
                    (void)::fchmod(fd, existing.st_mode & 0777);
            }
            return;
        }
        const int code = errno;
        unregister_pending(slot);
        slot = -1;
        if (code == EEXIST)
            continue;
        if (code == ENOENT && !QFileInfo(folder).isDir())
            throw ConversionError(u"Cannot write %1: the folder %2 does not exist"_s.arg(display_path(target),
                                                                                         display_path(folder)));
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), system_error(code)));
    }
    throw ConversionError(u"Cannot write %1: no temporary file could be created beside it"_s.arg(
        display_path(target)));
}
#else
void remove_pending_files_now() noexcept {}

void remove_pending_files_on_termination() {}

PendingFile::PendingFile(const QString& target_path, const WriteOptions& write_options, Access)
    : target(target_path)
    , options(write_options)
{
    QFileInfo info(target);
    if (info.isSymLink() && info.exists()) {
        target = info.canonicalFilePath();
        info = QFileInfo(target);
    }
    if (info.isDir())
        throw ConversionError(u"Cannot write %1: it is a folder"_s.arg(display_path(target)));
    if (info.exists() && !info.isFile())
        throw ConversionError(u"Cannot write %1: it is not a regular file"_s.arg(display_path(target)));
    if (info.exists() && options.replace_existing && !info.isWritable())
        throw ConversionError(u"Cannot write %1: the file is read-only"_s.arg(display_path(target)));
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir())
        throw ConversionError(u"Cannot write %1: the folder %2 does not exist"_s.arg(display_path(target),
                                                                                     display_path(folder)));
    temp = u"%1/.tlv%2.tmp"_s.arg(folder, random_tag());
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), file.errorString()));
}
#endif

PendingFile::~PendingFile()
{
#ifdef Q_OS_UNIX
    if (fd >= 0)
        ::close(fd);
    if (!committed && !temp.isEmpty()) {
        // The name held for the signal handler needs no memory, which a failed save may have run out of.
        if (slot >= 0) {
            ::unlink(pending_slots[slot].path);
        } else {
            try {
                ::unlink(QFile::encodeName(temp).constData());
            } catch (const std::bad_alloc&) {
            }
        }
    }
    unregister_pending(slot);
#else
    if (!committed && !temp.isEmpty())
        QFile::remove(temp);
#endif
}

namespace {

// The one rename of a save: over the target when replacing, else refusing an existing target in the same step.
void rename_into_place(const QString& temp, const QString& target, bool replace_existing, [[maybe_unused]] bool sync)
{
#ifdef Q_OS_UNIX
    const QByteArray from = QFile::encodeName(temp);
    const QByteArray to = QFile::encodeName(target);
    int result;
    if (replace_existing) {
        result = ::rename(from.constData(), to.constData());
    } else {
#ifdef Q_OS_LINUX
        result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
#else
        // link() refuses an existing target just as atomically.
        result = ::link(from.constData(), to.constData());
        if (result == 0)
            ::unlink(from.constData());
#endif
    }
    if (result != 0) {
        const int code = errno;
        if (code == EEXIST)
            throw OutputExistsError(u"Output file already exists: %1"_s.arg(display_path(target)));
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), system_error(code)));
    }
#elif defined(Q_OS_WIN)
    const std::wstring from = QDir::toNativeSeparators(temp).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    // One move, never a removal first: with MOVEFILE_REPLACE_EXISTING it replaces the target in one step,
    // without it the move itself refuses an existing target. MOVEFILE_WRITE_THROUGH returns only once the
    // move is on disk; a batch goes without it and syncs once at its end.
    DWORD flags = sync ? MOVEFILE_WRITE_THROUGH : 0;
    if (replace_existing)
        flags |= MOVEFILE_REPLACE_EXISTING;
    if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
            throw OutputExistsError(u"Output file already exists: %1"_s.arg(display_path(target)));
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), qt_error_string(int(code))));
    }
#else
#error "PendingFile::commit needs an atomic rename on this platform"
#endif
}

} // namespace

void PendingFile::commit()
{
#ifdef Q_OS_UNIX
    const int descriptor = fd;
    fd = -1;
    // Flushed to disk before the rename when asked; a failed close (a network folder's quota) is a failed
    // write too.
    if (temp.isEmpty()) {
        // Unnamed: it stays open until its link gives it a name.
        if (options.sync && ::fsync(descriptor) != 0) {
            const int code = errno;
            ::close(descriptor);
            throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), system_error(code)));
        }
        if (StagedFile* stage = options.stage) {
            Q_ASSERT(!stage->holds_file());
            stage->fd = descriptor;
            stage->target = target;
        } else {
            link_into_place(descriptor, target);
        }
        committed = true;
        return;
    }
    if ((options.sync && ::fsync(descriptor) != 0) || ::close(descriptor) != 0) {
        const int code = errno;
        if (options.sync)
            ::close(descriptor);
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), system_error(code)));
    }
#elif defined(Q_OS_WIN)
    if (options.sync) {
        // The data on disk before the move, as fsync does above.
        const std::wstring from = QDir::toNativeSeparators(temp).toStdWString();
        const HANDLE handle = ::CreateFileW(from.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool flushed = handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle);
        const DWORD code = ::GetLastError();
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
        if (!flushed)
            throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), qt_error_string(int(code))));
    }
#endif
    if (StagedFile* stage = options.stage) {
        // The stage takes the temporary file over, and with it its removal.
        Q_ASSERT(!stage->holds_file());
        stage->temp = temp;
        stage->target = target;
        stage->replace_existing = options.replace_existing;
        stage->sync = options.sync;
        stage->slot = std::exchange(slot, -1);
    } else {
        rename_into_place(temp, target, options.replace_existing, options.sync);
#ifdef Q_OS_UNIX
        unregister_pending(std::exchange(slot, -1));
#endif
    }
    committed = true;
}

bool StagedFile::holds_file() const
{
#ifdef Q_OS_UNIX
    if (fd >= 0)
        return true;
#endif
    return !temp.isEmpty();
}

StagedFile::~StagedFile()
{
    if (!holds_file())
        return;
#ifdef Q_OS_UNIX
    if (fd >= 0)
        ::close(fd); // unnamed: the file goes with its last descriptor
    else
        ::unlink(QFile::encodeName(temp).constData());
#else
    QFile::remove(temp);
#endif
    _release();
}

void StagedFile::place()
{
    Q_ASSERT(holds_file());
#ifdef Q_OS_UNIX
    if (fd >= 0) {
        const QString name = target;
        const int descriptor = std::exchange(fd, -1);
        _release();
        link_into_place(descriptor, name);
        return;
    }
#endif
    try {
        rename_into_place(temp, target, replace_existing, sync);
    } catch (...) {
#ifdef Q_OS_UNIX
        ::unlink(QFile::encodeName(temp).constData());
#else
        QFile::remove(temp);
#endif
        _release();
        throw;
    }
    _release();
}

void StagedFile::_release()
{
#ifdef Q_OS_UNIX
    unregister_pending(std::exchange(slot, -1));
    fd = -1;
#endif
    temp.clear();
    target.clear();
}
