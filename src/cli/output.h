#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    size_t plain = 0; // start of the bytes not yet appended
    for (size_t i = 0; i < text.size(); ++i) {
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
