#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>

// Exit statuses of tolvane-cli.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1; // the operation failed, or the result reports problems
constexpr int EXIT_USAGE = 2;  // bad usage, or an input that cannot be read as text

// Standard output gets results as UTF-8 exactly as given; standard error gets "tolvane-cli: <text>", one
// line, its control characters shown as escapes.
void print_result(const QString& text);
int report_failure(const QString& text, int status = EXIT_FAILED);
// Bytes for standard error as they are (the usage text below a failure).
void write_stderr(const QByteArray& bytes);

// status, or EXIT_FAILED with its one line when a result could not be written to standard output (a full
// disk, a closed pipe).
int checked_output(int status);

// Runs a command with what libraries print on standard error held back: a failure is our one line alone,
// after a success whatever they said is passed on. Returns the command's status, through checked_output.
// A failure that leaves the command is its one line and EXIT_FAILED; memory that ran out says
// "not enough memory to <memory_action>" (see report_exception).
int run_captured(int (*command)(const QStringList&), const QStringList& arguments, const QString& memory_action);

// The one line for a failure caught inside a command, and the status to return: memory that ran out is
// EXIT_FAILED whatever was read, said as the reader said it or as "not enough memory to <memory_action>" of
// the running command; any other failure is its own sentence with status.
int report_exception(const std::exception& failure, int status);

// Whether two paths name the same file (through links too), or the same path when either does not exist.
bool same_file(const QString& a, const QString& b);

// Appends UTF-8 text to out (a std::string or a QByteArray) escaped as the JSON writer escapes it, without
// the quotes: the quote and the backslash, five control characters by letter, the others as \u00xx, and
// everything else as it is.
template <typename Out>
void append_json_escaped(Out& out, std::string_view text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    // Whether any of eight bytes is a control character, a quote or a backslash (each test is exact for
    // "any": a byte below 0x20, and a byte equal to zero after the exclusive or).
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    const auto needs_escape = [](std::uint64_t word) {
        const std::uint64_t quote = word ^ (ONES * '"');
        const std::uint64_t backslash = word ^ (ONES * '\\');
        return (((word - ONES * 0x20) & ~word) | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash))
            & HIGHS;
    };
    size_t plain = 0; // start of the bytes not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
        // Plain text is passed over eight bytes at a time.
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (needs_escape(word))
                break;
            i += 8;
        }
        if (i >= text.size())
            break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + plain, decltype(out.size())(i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    out.append(text.data() + plain, decltype(out.size())(text.size() - plain));
}
