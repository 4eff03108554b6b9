#include "VepReadingLedger.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "VepModel.h"
#include "VepRecords.h"
#include "VepResult.h"
#include "VepTrace.h"

namespace {

auto Order(const VepDateTime& t) { return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second); }

}  // namespace

VepReadingLedger::VepReadingLedger(const VepModelParams& model, std::size_t answerLength, int outOfStep, Link link,
                                   VepTrace& trace)
    : model_(model),
      answerLength_(std::min(answerLength, VepResponse{}.size())),
      outOfStep_(outOfStep),
      link_(std::move(link)),
      trace_(trace) {}

int VepReadingLedger::Fetch(int number, VepResponse& reading) {
    if (!Confirmed()) return outOfStep_;
    bool onTrust = false;
    const int result = Answer(number, reading, onTrust);
    if (result != vep::kOk) return result;
    if (onTrust) onTrust_.emplace_back(number, reading);
    Take(reading);
    return vep::kOk;
}

// Closing proofs with nothing before their answers show that no reading's own answer is
// still to come, as it would be after a copy taken on trust in its place.
int VepReadingLedger::Settle() {
    for (int proof = 0; proof < kClosingProofs && !onTrust_.empty() && !InDoubt(); ++proof) {
        std::vector<BYTE> beside;
        if (!link_.prove(beside)) return outOfStep_;
        if (!beside.empty()) {
            disorder_ = true;
            trace_.Line("%zu bytes came after the last reading", beside.size());
        }
    }
    return Confirmed() ? vep::kOk : outOfStep_;
}

// An answer that fits stands at once; any other is followed by a proof, and asked again
// after each proof that leaves it open.
int VepReadingLedger::Answer(int number, VepResponse& reading, bool& onTrust) {
    int result = link_.ask(number, reading);
    if (result != vep::kOk || Fits(reading)) return result;
    if (link_.canBeReading && !link_.canBeReading(reading)) disorder_ = true;
    if (!InDoubt() && taken_.count(reading) != 0) {
        // A copy may fill in for a request the monitor never heard (an earlier answer come
        // again): only the reading asked again tells. The same copy twice stands; another
        // answer is proved, which also takes in the copy's own answer if it is still coming.
        const VepResponse copy = reading;
        trace_.Line("%d: a copy of an answer taken before, asked once more", number);
        if ((result = link_.ask(number, reading)) != vep::kOk) return result;
        if (reading == copy && !InDoubt()) {
            onTrust = true;
            return vep::kOk;
        }
    }
    trace_.Line("%d: no reading, or one taken before or out of order, proved in step", number);
    std::optional<VepResponse> copyBefore;
    for (int asked = 0;; ++asked) {
        const Resolved resolved = Prove(number, reading);
        if (resolved == Resolved::Unproved) return outOfStep_;
        if (resolved == Resolved::Fitting || (resolved == Resolved::AllCopies && copyBefore == reading)) {
            return vep::kOk;
        }
        if (resolved == Resolved::AllCopies && !InDoubt()) {
            onTrust = true;
            return vep::kOk;
        }
        if (asked == kMostProofs) break;
        copyBefore.reset();
        if (resolved == Resolved::AllCopies) {
            copyBefore = reading;
            trace_.Line("%d: only copies of an answer taken before, asked once more", number);
        }
        if ((result = link_.ask(number, reading)) != vep::kOk) return result;
    }
    trace_.Line("%d: answers not in step", number);
    return outOfStep_;
}

// The monitor answers in turn: the reading's answer lies before the proof's, and what came
// between is resolved with it.
VepReadingLedger::Resolved VepReadingLedger::Prove(int number, VepResponse& reading) {
    std::vector<BYTE> beside;
    if (!link_.prove(beside)) return Resolved::Unproved;
    if (!beside.empty()) {
        disorder_ = true;
        trace_.Line("%d: %zu bytes beside the answer", number, beside.size());
    }
    return Resolve(reading, beside);
}

bool VepReadingLedger::InDoubt() const { return disorder_ || (link_.strays && link_.strays() != 0); }

// Once the link is in doubt, a reading taken on trust may have been a late copy whose
// proof a stale answer ended, the link one answer behind since: each is asked again in
// step, where it now needs two proofs, and must be what was taken.
bool VepReadingLedger::Confirmed() {
    if (onTrust_.empty() || !InDoubt()) return true;
    trace_.Line("more came than was asked: %zu readings taken on trust asked again", onTrust_.size());
    const auto taken = std::exchange(onTrust_, {});
    for (const auto& [number, answer] : taken) {
        VepResponse again{};
        bool onTrust = false;
        if (Answer(number, again, onTrust) != vep::kOk || again != answer) {
            trace_.Line("%d: not the reading taken on trust", number);
            return false;
        }
    }
    return true;
}

bool VepReadingLedger::Fits(const VepResponse& answer) const {
    if (taken_.count(answer) != 0 || (link_.canBeReading && !link_.canBeReading(answer))) return false;
    VepDateTime when;
    return !dated_ || !VepRecords::RecordedMoment(Record(answer), model_, when) || Order(when) >= Order(last_);
}

void VepReadingLedger::Take(const VepResponse& answer) {
    taken_.insert(answer);
    VepDateTime when;
    if (VepRecords::RecordedMoment(Record(answer), model_, when)) {
        dated_ = true;
        last_ = when;
    }
}

// What came beside the answer can only be answers sent before, to readings taken already
// or to this one. So an answer that fits is this reading's; when none fits, the answer
// may stand only when all that came are copies of it (Answer says when). Anything else
// beside it is no answer of the monitor's: nothing stands.
VepReadingLedger::Resolved VepReadingLedger::Resolve(VepResponse& reading, const std::vector<BYTE>& beside) const {
    if (answerLength_ == 0 || beside.size() % answerLength_ != 0) return Resolved::None;
    std::vector<VepResponse> answers{reading};
    for (std::size_t at = 0; at < beside.size(); at += answerLength_) {
        VepResponse answer{};
        std::copy_n(beside.begin() + static_cast<std::ptrdiff_t>(at), answerLength_, answer.begin());
        if (!link_.wellFormed(answer, answerLength_)) return Resolved::None;
        answers.push_back(answer);
    }
    std::optional<VepResponse> fitting;
    for (const VepResponse& answer : answers) {
        if (!Fits(answer)) continue;
        if (fitting && *fitting != answer) return Resolved::None;
        fitting = answer;
    }
    if (fitting) {
        reading = *fitting;
        return Resolved::Fitting;
    }
    const bool copies = std::all_of(answers.begin(), answers.end(), [&](const VepResponse& a) { return a == reading; });
    return copies ? Resolved::AllCopies : Resolved::None;
}

// The part of the answer the work file keeps, which the model's fields describe.
std::span<const BYTE> VepReadingLedger::Record(const VepResponse& answer) const {
    const auto length = static_cast<std::size_t>(std::clamp(model_.recLength, 0, static_cast<int>(answer.size())));
    return {answer.data(), length};
}
