#pragma once

#include "cli/output.h"

#include <QString>
#include <QStringList>

// Each command gets its own arguments, the command name first, and returns the exit status.
int run_convert(const QStringList& arguments);
int run_validate(const QStringList& arguments);
int run_diff(const QStringList& arguments);
int run_query(const QStringList& arguments);
int run_messages(const QStringList& arguments);
int run_deidentify(const QStringList& arguments);
