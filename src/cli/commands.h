#pragma once

#include <QString>
#include <QStringList>

// Exit statuses of tolvane-cli.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1; // the operation failed, or the result reports problems
constexpr int EXIT_USAGE = 2;  // bad usage, or an input that cannot be read as text

// Each command gets its own arguments, the command name first, and returns the exit status.
int run_convert(const QStringList& arguments);
int run_validate(const QStringList& arguments);
int run_diff(const QStringList& arguments);
int run_query(const QStringList& arguments);
int run_messages(const QStringList& arguments);
int run_deidentify(const QStringList& arguments);

// Output helpers: stdout gets results as UTF-8 exactly as given; stderr gets "tolvane-cli: <text>".
void print_result(const QString& text);
int report_failure(const QString& text, int status = EXIT_FAILED);
