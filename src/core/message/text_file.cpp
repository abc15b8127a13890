#include "core/message/text_file.h"

#include "core/conversion/conversion_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Smaller files are read rather than mapped: for a batch of small messages, mapping and unmapping each one
// (a TLB flush on every core the process runs on) costs more than the copy.
constexpr qint64 MAP_THRESHOLD = 64 * 1024;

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
        // ASCII runs dominate HL7 text: test eight bytes at a time.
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

// Opens path for reading, or says why it cannot be read.
void open_for_reading(QFile& file, const QFileInfo& info)
{
    if (info.isDir())
        throw ConversionError(u"Cannot read %1: it is a folder, not a file"_s.arg(display_path(file.fileName())));
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError(u"Cannot open %1: %2"_s.arg(display_path(file.fileName()), file.errorString()));
}

QByteArray read_rest(QFile& file)
{
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ConversionError(u"Cannot read %1: %2"_s.arg(display_path(file.fileName()), file.errorString()));
    return bytes;
}

} // namespace

QByteArray read_binary_file(const QString& path)
{
    QFile file(path);
    open_for_reading(file, QFileInfo(path));
    return read_rest(file);
}

QString read_text_file(const QString& path)
{
    // The file is mapped rather than copied: one pass validates it, one decodes it, one turns CRs into LFs.
    const QFileInfo info(path);
    QFile file(path);
    open_for_reading(file, info);
    QByteArray copy;
    const uchar* data = nullptr;
    const qint64 size = file.size();
    if (size > MAP_THRESHOLD && info.isFile())
        data = file.map(0, size);
    if (!data) {
        copy = read_rest(file);
        data = reinterpret_cast<const uchar*>(copy.constData());
    }
    const qsizetype length = copy.isNull() ? qsizetype(size) : copy.size();
    const qsizetype offset = first_invalid_utf8(data, length);
    if (offset >= 0) {
        const QString byte = u"%1"_s.arg(data[offset], 2, 16, QChar(u'0')).toUpper();
        throw ConversionError(u"%1 is not valid UTF-8 text: byte 0x%2 at byte offset %3 does not belong to a "
                              "UTF-8 sequence"_s.arg(display_path(path), byte, QString::number(offset)));
    }
    QString text = decode_keeping_bom(QByteArrayView(data, length));
    if (copy.isNull())
        file.unmap(const_cast<uchar*>(data));
    normalise_line_ends(text);
    return text;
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
    PendingFile pending(path, options);
#ifdef Q_OS_UNIX
    // No O_TRUNC: the temporary file was created empty just now, and on ext4 a truncation makes the close
    // start writing the data back at once (auto_da_alloc), which would cost a batch about half its speed.
    const int fd = ::open(QFile::encodeName(pending.temp_path()).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(path), system_error(errno)));
    try {
        write_all(fd, data, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(path), system_error(errno)));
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
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
#elif defined(Q_OS_UNIX)
    Q_UNUSED(folder);
    ::sync();
#else
    Q_UNUSED(folder);
#endif
}

PendingFile::PendingFile(const QString& target_path, const WriteOptions& write_options)
    : target(target_path)
    , options(write_options)
{
    QFileInfo info(target);
    // A link is written through, like any editor does, rather than replaced by a plain file.
    if (info.isSymLink() && info.exists()) {
        target = info.canonicalFilePath();
        info = QFileInfo(target);
    }
    if (info.isDir())
        throw ConversionError(u"Cannot write %1: it is a folder"_s.arg(display_path(target)));
    if (info.exists() && !info.isFile())
        throw ConversionError(u"Cannot write %1: it is not a regular file"_s.arg(display_path(target)));
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir())
        throw ConversionError(u"Cannot write %1: the folder %2 does not exist"_s.arg(display_path(target),
                                                                                     display_path(folder)));
#ifdef Q_OS_UNIX
    // Created with the usual permissions (0666 less the umask), so the finished file looks like any other.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = u"%1/.%2.%3.tmp"_s.arg(folder, info.fileName(), random_tag());
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              0666);
        if (fd >= 0) {
            ::close(fd);
            temp = candidate;
            return;
        }
        if (errno != EEXIST)
            throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), system_error(errno)));
    }
    throw ConversionError(u"Cannot write %1: no temporary file could be created beside it"_s.arg(
        display_path(target)));
#else
    temp = u"%1/.%2.%3.tmp"_s.arg(folder, info.fileName(), random_tag());
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), file.errorString()));
#endif
}

PendingFile::~PendingFile()
{
    if (!committed && !temp.isEmpty())
        QFile::remove(temp);
}

void PendingFile::commit()
{
#ifdef Q_OS_UNIX
    const QByteArray from = QFile::encodeName(temp);
    const QByteArray to = QFile::encodeName(target);
    if (options.sync) {
        const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const int code = errno;
            if (fd >= 0)
                ::close(fd);
            throw ConversionError(u"Cannot write %1: %2"_s.arg(display_path(target), system_error(code)));
        }
        ::close(fd);
    }
    int result;
    if (options.replace_existing) {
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
#else
    if (!options.replace_existing && QFileInfo::exists(target))
        throw OutputExistsError(u"Output file already exists: %1"_s.arg(display_path(target)));
    QFile::remove(target);
    if (!QFile::rename(temp, target))
        throw ConversionError(u"Cannot write %1"_s.arg(display_path(target)));
#endif
    committed = true;
}
