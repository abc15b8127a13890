#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <cstddef>

// The one reader and the one writer of files. Reading is strict UTF-8 with line ends turned into LF;
// writing replaces the target atomically, so a failed write leaves an existing file as it was and no
// partial file behind. Every failure throws ConversionError with a sentence naming the file and the cause.

class StagedFile;

struct WriteOptions
{
    bool sync = true;             // flush the data to disk before the rename; a batch syncs once at its end
    bool replace_existing = true; // false: the rename itself refuses an existing target (OutputExistsError)
    // Not null: the save stops short of the rename and leaves its complete file here, for the caller to put
    // in place when its turn comes (a batch puts its files in place in list order while others are written).
    StagedFile* stage = nullptr;
};

// The whole file as text: CR LF, lone CR and lone LF become LF; a leading byte-order mark stays as U+FEFF.
// Bytes that are not UTF-8 are an error naming the byte offset, never replaced.
QString read_text_file(const QString& path);
// The same text as UTF-8, for a reader that needs no UTF-16: the same checks, the same line ends.
QByteArray read_utf8_text_file(const QString& path);

// The whole file as UTF-8 bytes exactly as stored (line ends and all), checked like read_text_file: for
// readers that scan large text without decoding it.
QByteArray read_utf8_file(const QString& path);

// A whole file's bytes in memory of their own, aligned to huge pages and, from a huge page on, taking whole
// ones, so that all of a large file lies in huge pages where the system gives them: a read into small pages
// costs a page fault for every 4 KiB, which takes longer than the read.
class FileBytes
{
public:
    FileBytes() = default;
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { release(); }

    QByteArrayView view() const { return QByteArrayView(block, length); }
    char* data() { return block; }
    const char* data() const { return block; }
    qsizetype size() const { return length; }
    void resize(qsizetype size); // keeps the bytes there are; a larger size takes a new block
    void truncate(qsizetype size) { length = std::min(length, size); }

private:
    void release() noexcept;

    char* block = nullptr;
    qsizetype length = 0;
    size_t capacity = 0;
};

// read_utf8_file's bytes in a FileBytes.
FileBytes read_utf8_file_bytes(const QString& path);

// The whole file as bytes, for readers of binary formats.
QByteArray read_binary_file(const QString& path);

// Throws the sentence that read_text_file would give for a path that is missing, a folder, or not a regular
// file (a device, a pipe, a socket), for readers that open the file by its path themselves.
void require_regular_file(const QString& path);

// Decodes UTF-8 strictly; on failure returns false and sets error_offset to the first bad byte.
// first_invalid_utf8_offset only checks: the offset of the first bad byte, or -1.
qsizetype first_invalid_utf8_offset(QByteArrayView bytes);
bool decode_utf8_strict(const QByteArray& bytes, QString& text, qsizetype& error_offset);

// UTF-8 without a byte-order mark; LF written as the platform's line ending, CR unchanged.
void write_text_file(const QString& path, const QString& text, const WriteOptions& options = {});
// The same for text already encoded as UTF-8, so a large export need not hold its text in both forms.
void write_utf8_text_file(const QString& path, QByteArray utf8_text, const WriteOptions& options = {});
void write_binary_file(const QString& path, const QByteArray& data, const WriteOptions& options = {});

// Flushes what was written under folder to disk (once, at the end of a batch); throws ConversionError naming
// the folder when that fails, since the files may then not be on disk.
void sync_file_system(const QString& folder);

// Removes the temporary files of every save under way. Safe in a signal handler; the process is expected
// to end right after.
void remove_pending_files_now() noexcept;
// Installs handlers for SIGTERM, SIGINT and SIGHUP that remove the temporary files of the saves under way
// and then end the process by the same signal. Signals set to be ignored stay ignored. SIGXFSZ is ignored,
// so that a save beyond the file-size limit fails like any other write.
void remove_pending_files_on_termination();

// A file that a library writes by path (a workbook) or through a device (a PDF): it is written to a
// temporary file beside the target, and only commit() puts it in place. Destroyed uncommitted, the
// temporary file is removed and the target is untouched. A target that is a symbolic link, also one whose
// target does not exist yet, is written through to the file it names. A replaced file keeps its mode, and
// its owner and group where the process may set them.
class PendingFile
{
public:
    // How the file is written: by a library that opens temp_path() itself, or only through descriptor(). In
    // the second case, on Linux, a save that refuses an existing target writes a temporary file without a
    // name, where the file system allows: commit() links it into place in one step, and not even a crash
    // leaves it behind. temp_path() is then empty.
    enum class Access { ByPath, ByDescriptor };

    explicit PendingFile(const QString& target, const WriteOptions& options = {}, Access access = Access::ByPath);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    QString temp_path() const { return temp; }
    QString target_path() const { return target; }
#ifdef Q_OS_UNIX
    // The temporary file, open for reading and writing until commit().
    int descriptor() const { return fd; }
#endif
    // Renames the temporary file over the target; with a stage in the options, only closes it and hands it
    // to the stage.
    void commit();

private:
    QString target;
    QString temp;
    WriteOptions options;
    bool committed = false;
#ifdef Q_OS_UNIX
    int fd = -1;
#endif
    int slot = -1; // in the table of temporary files a signal removes
};

// A save's complete temporary file, closed (and synced when its options asked), waiting to be put in place.
// place() renames it over its target just as PendingFile::commit() would have, with the same failures, and
// removes it when the rename fails; destroyed unplaced, the temporary file is removed and the target is
// untouched. Until then a terminating signal removes it too.
class StagedFile
{
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool holds_file() const;
    void place();

private:
    friend class PendingFile;
    QString temp;
    QString target;
    bool replace_existing = true;
    bool sync = true;
    int slot = -1;
#ifdef Q_OS_UNIX
    int fd = -1; // a temporary file without a name stays open until it is linked into place
#endif

    void _release();
};
