#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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
int run_captured(int (*command)(const QStringList&), const QStringList& arguments);
