#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

// One run of tolvane-cli (TOLVANE_CLI, or a copy of it at program) with the given arguments: its exit status
// (-1 when it crashed or did not finish in time), standard output and standard error.
struct CliRun
{
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

inline CliRun run_cli(const QStringList& arguments, int timeout_ms = 60000,
                      const QString& program = QStringLiteral(TOLVANE_CLI))
{
    // A runtime folder of its own keeps Qt's platform notice about a missing one off standard error.
    static QTemporaryDir runtime;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    CliRun run;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
