#pragma once
// Drives the sample generator as a child process that is stopped at a random moment.

#include <QProcess>
#include <QRandomGenerator>

namespace pelinor::pst::generatorrun {

// Lets the generator report `stopAfter` flushes, kills it somewhere before the next one and
// returns the message count of the last flush it reported.
long long KillAfterFlushes(QProcess& child, int stopAfter, QRandomGenerator& random);

}  // namespace pelinor::pst::generatorrun
