#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kessamont {

struct CheckOutcome;

// Where a finished reading of the member list is recorded beside the
// snapshot: the community's history. Called on the reading's thread, after
// the snapshot files were written, one reading at a time.
class ReadingRecorder
{
public:
    virtual ~ReadingRecorder() = default;

    struct Reading
    {
        QByteArray community;
        QDateTime started;
        QDateTime ended;
        bool firstSnapshot = false; // a snapshot taken instead of a comparison
    };

    // Records the reading; an empty string when it was recorded (or is not
    // worth recording), else why it could not be. A failure here never fails
    // the check: the snapshot is written already.
    virtual QString record(const Reading &reading, const CheckOutcome &outcome) = 0;
};

} // namespace kessamont
