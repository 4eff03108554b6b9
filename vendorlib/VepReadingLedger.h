// The answers a readings download has taken, to tell an answer that belongs to another
// request. A monitor's reading answer carries no number: one that came twice, or late,
// shows only by what it is, a reading the download took already or one dated before the
// reading before it in the memory's order (the oldest first), or one the link tells is
// no reading at all (another exchange's answer, or one cut short). Such an answer is
// followed by a proof that the link is in step (an exchange whose answer is known), as
// the monitor answers in turn: of the answer and what came before the proof's, the one
// that fits stands. A copy of an answer taken before (two equal readings of a monitor
// without a clock, a clock set back) is asked again at once while the link has brought
// nothing but the answers asked for, as an earlier answer come again may fill the place
// of a request the monitor never heard: the same copy twice stands without a proof, and
// anything else is proved as above, where a copy all that came beside stands on that one
// proof. Once the link has brought more, a stale copy of an earlier proof's answer may
// end a proof before the reading's own answer came and seat a late copy of an earlier
// reading in its place: a copy then stands only when it comes so twice in a row, each
// time proved, and each copy taken so far is asked again so; the download fails when one
// is not what was taken, as the readings after it may be one answer behind. Two proofs
// after the last reading show that no reading's own answer is still to come. The links
// and their procedures share this, so every download holds to the same rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "VepDate.h"
#include "VepFrame.h"

struct VepModelParams;
class VepTrace;

class VepReadingLedger {
public:
    // Asks of one reading again in step before the download is given up as out of step.
    static constexpr int kMostProofs = 4;
    // Proofs after the last reading when one was taken on a single proof.
    static constexpr int kClosingProofs = 2;

    // What the ledger needs of the link a download runs on.
    struct Link {
        // Asks reading number: 0 with its answer, else the exchange's code.
        std::function<int(int number, VepResponse& answer)> ask;
        // Puts the link in step, dropping what came before the known answer (into dropped);
        // false when that answer does not come.
        std::function<bool(std::vector<BYTE>& dropped)> prove;
        // Whether bytes that came are a whole answer of the link ("OK" and its check byte).
        std::function<bool(const VepResponse& answer, std::size_t length)> wellFormed;
        // How often since it opened the link dropped bytes nobody asked for.
        std::function<std::uint64_t()> strays;
        // Whether an answer can be a reading's, when the link can tell one that is not.
        std::function<bool(const VepResponse& answer)> canBeReading;
    };

    // answerLength: the bytes of a reading's answer on the link; outOfStep: the code a
    // download gives when its answers cannot be put in step.
    VepReadingLedger(const VepModelParams& model, std::size_t answerLength, int outOfStep, Link link,
                     VepTrace& trace);

    // Reading number into reading: 0; the ask's code; outOfStep when a proof fails, the
    // answers cannot be put in step, or a reading taken on trust is found wrong.
    int Fetch(int number, VepResponse& reading);
    // After the last reading: 0 when every reading taken on trust holds, else outOfStep.
    int Settle();

private:
    enum class Resolved { Fitting, AllCopies, None, Unproved };

    int Answer(int number, VepResponse& reading, bool& onTrust);
    Resolved Prove(int number, VepResponse& reading);
    bool InDoubt() const;
    bool Confirmed();
    bool Fits(const VepResponse& answer) const;
    void Take(const VepResponse& answer);
    std::span<const BYTE> Record(const VepResponse& answer) const;
    Resolved Resolve(VepResponse& reading, const std::vector<BYTE>& beside) const;

    const VepModelParams& model_;
    const std::size_t answerLength_;
    const int outOfStep_;
    const Link link_;
    VepTrace& trace_;
    std::set<VepResponse> taken_;
    bool dated_ = false;
    VepDateTime last_;
    // Set once the link brought more than the answers asked for: a proof may then be ended
    // by a stale copy of an earlier one's answer.
    bool disorder_ = false;
    // The copies taken on trust (asked twice, or one proof), by number, while the link
    // brought nothing unasked.
    std::vector<std::pair<int, VepResponse>> onTrust_;
};
