// How the hub judges a terminal's copy of an order against the copy it holds. The hub is the one
// referee of what two terminals' cashiers did while the cloud was away, and its rules live here,
// in one place, called by the push's write:
//  - a finished order never steps back into a live status, and a finished copy of an order still
//    live here always lands;
//  - money collected is never undone by a cancel or void from a terminal that did not see the
//    payment: the paid copy stays and the sender is told;
//  - a payment beats an earlier cancel: the paid copy lands and the cashier who cancelled is told;
//    so it does an earlier merge into another bill, whose copies of its dishes come off that bill;
//  - a paid bill stays at the table it was paid at: a later move of it from a terminal that did
//    not see the payment is not written, and that terminal's cashier is told;
//  - two different settles of one order are both kept (the second as a record of its own);
//  - a finished copy the hub already holds as it is (a push sent again after a cut) still carries
//    the order's finish, so its lines land as one uninterrupted push would have brought them;
//  - a second payment handed back is handed back once: a record the hub holds handed back takes
//    no other terminal's copy of it, and that terminal's cashier is told;
//  - two terminals that changed one value of a live bill (a dish's quantity, the discount, its table) from
//    what both had seen: the change that reached the hub first stands, and the other terminal's
//    cashier is told (`crosses_held_change`);
//  - an order merged into one bill is not merged into another by a terminal that had not seen the
//    first merge: the first stands and that terminal's cashier is told;
//  - otherwise the newer copy wins.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrix::mesh {

enum class OrderVerdict {
  // The hub holds no copy: the pushed one is written.
  Create,
  // The pushed copy is written over the held one.
  Replace,
  // The held copy stays; the pushed one is older or would reopen a finished order.
  Keep,
  // The held copy is paid and stays over the pushed cancel or void; the sender is told, and the
  // held copy is stamped anew so the sender takes it back.
  KeepPaid,
  // Another settle of an order paid here by a different settle: both payments are kept.
  SecondSettle,
  // The held copy is paid; the pushed live copy, newer, moves it to another table: the move is not
  // written (a paid bill stays where it was paid), the held copy is stamped anew so the sender takes
  // it back, and the sender is told.
  KeepPaidOverMove,
  // The held copy is a second payment's record already handed back: another hand-back (or edit)
  // of it is refused, the held copy is stamped anew so the sender takes it back, and the sender
  // is told who handed it back.
  HandBackRefused,
  // The held copy is merged into one bill; the pushed copy merges it into another (its terminal had
  // not seen the first merge): the first merge stands, the held copy is stamped anew so the sender
  // takes it back, and the sender is told.
  KeepMerged,
  // The held copy is a payment voided or deleted here; the pushed copy is paid by that same payment
  // (it carries the same settle id), from a terminal that had not seen the void or the deletion: that
  // stands, with the lines the hub holds, and the held copy is stamped anew so the sender takes it
  // back. An Edit Bill's sender is told.
  KeepUndonePayment,
};

struct OrderJudgement {
  OrderVerdict verdict = OrderVerdict::Keep;
  // The order's finish comes with this push (it finishes here now, or the hub holds this very
  // finish from an earlier attempt of the push): the sender's own lines of it are written as sent.
  bool carries_finish = false;
  // The pushed copy pays an order that was cancelled, voided or merged here: the hub's cashier is told.
  bool overrules_cancel = false;
};

// `held` is null when the hub holds no row with the pushed copy's id. `sender_stamps_settles` is
// true for a terminal of this release, which stamps every settle with an id of its own (it says so
// with the header `X-Mesh-Bills-Unbilled`); a terminal of the previous release stamps none.
OrderJudgement judge_order_copy(const nlohmann::json* held, const nlohmann::json& pushed, bool sender_stamps_settles);

// Whether a pushed copy of a line replaces the held one: the newer wins.
bool line_copy_replaces(const nlohmann::json& held, const nlohmann::json& pushed);

// The kitchen's state is the shop's: a dish any terminal sent to the kitchen stays sent on every
// terminal. How much of a line the kitchen has: its printed quantity when that is a number, or all
// of its quantity when it is flagged printed, whichever is more.
double kitchen_quantity(const nlohmann::json& line);

// The pushed copy of a line as the hub writes it, new or over `held`: its printed quantity becomes
// the most either copy says the kitchen has, flagged printed when that covers the quantity the copy
// brings (the held one when it brings none). A copy that says nothing of its quantity or marks (a
// removal by ids) is left as it is.
void merge_kitchen_marks(const nlohmann::json* held, nlohmann::json& pushed);

// The marks a held line takes from a pushed copy that does not replace it (older, as when the hub's
// cashier changed the line after the other terminal printed it): none unless the copy says the
// kitchen has more of the line than the hub knew.
std::optional<nlohmann::json> kitchen_marks_raised(const nlohmann::json& held, const nlohmann::json& pushed);

// Whether a pushed copy changes `column` from `base` (what its terminal held before its first change
// not yet sent) while the hub's copy already moved off that base to another value: the sender had
// not seen the other change, and the first to reach the hub stands. A column a copy leaves out reads
// as empty; numbers compare by value. False when both made the same change.
bool crosses_held_change(const nlohmann::json& held, const nlohmann::json& pushed, const char* column,
                         const nlohmann::json& base);

// The column rule. A terminal of this release sends, with its copy of an order or line the hub
// holds, the value each column it changed started from (`base_columns`: what it held before its
// first change not yet sent). A column left out of them the terminal did not change.
enum class ColumnVerdict {
  // The sender did not change it: the hub's value stays.
  Unchanged,
  // Changed from what the hub holds (or to it): written.
  Written,
  // Changed from a value the hub no longer holds: another terminal's change reached the hub first
  // and stands, and the sender is told.
  Crossed,
};
// Numbers compare by value (2 and 2.0 are one); absent reads as null.
ColumnVerdict judge_column(const nlohmann::json& held, const nlohmann::json& sent, const nlohmann::json& start);

// A pushed copy of a live row rebased on the hub's copy by the column rule: a column the sender
// did not change takes the hub's value, a crossed one too (unless a rule of its own judges it and
// tells: a dish's quantity, bill and note, a bill's discount and table), and a change made from
// what the hub holds stays. Columns the hub derives or stamps itself, and those with rules of their
// own (status, settles, removal, merges, what the kitchen has), are left as sent.
struct RebasedCopy {
  struct Crossed {
    std::string column;
    nlohmann::json sent;
  };
  // Changes that crossed another terminal's, the column now the hub's value again: the sender is told.
  std::vector<Crossed> crossed;
  // Columns the sender changed from what the hub holds to another value: its change stands.
  std::vector<std::string> written;
  // Crossed changes left as sent for the rule of their own column to judge and tell.
  std::vector<std::string> crossed_by_own_rule;
  // A column of the copy now holds the hub's value in place of the sender's: the copy written must
  // be stamped anew, or its sender, which holds it at that time already, never takes it back.
  bool takes_held_values = false;
  // Whether the copy is the hub's but for changes that stand: written whatever its time.
  bool stands_whole() const { return !written.empty() && crossed_by_own_rule.empty(); }
};
// Whether a rule of its own judges a crossed change of this column and tells its sender.
bool told_by_own_rule(const std::string& column, bool line);
RebasedCopy rebase_on_held(const nlohmann::json& held, nlohmann::json& pushed, const nlohmann::json& starts, bool line);

// How a dish's note in a pushed copy stands against the hub's, judged from the note its sender
// started from (`base_notes`; a terminal of the previous release sends none: taken by time).
enum class NoteVerdict {
  // Nothing to judge: no starting note, no note in the copy, or the notes agree.
  ByTime,
  // The sender wrote a note over the one the hub still holds: it stands, in an older copy too.
  SentStands,
  // The sender left the note as it saw it; another terminal wrote one since: that stays.
  HeldStays,
  // Both terminals wrote a note, each over the same one: the first to reach the hub stands, and the
  // sender is told.
  Crossed,
};
NoteVerdict judge_note_copy(const nlohmann::json& held, const nlohmann::json& pushed, const nlohmann::json* base_notes);

// Whether the pushed copy hands back the second payment the held copy records (voids that very
// record, by its settle id): the money went back to the guest, and an edit of the record that reached
// the hub first (its payment mode) does not undo that, whichever is older.
bool hands_back_held_record(const nlohmann::json& held, const nlohmann::json& pushed);

// A dish's note as text: none and an empty note are one.
std::string note_of(const nlohmann::json& row);

// The order statuses the rules name.
bool is_finished_status(const std::string& status);
bool is_live_status(const std::string& status);
// The row's status in capitals; empty when absent or not a text.
std::string status_of(const nlohmann::json& row);
// Which settle made an order paid: each settle stamps its own id; an older terminal's none.
std::string settle_id_of(const nlohmann::json& row);
bool is_deleted_row(const nlohmann::json& row);
// The bill an order was merged into (its `parent_order_id`); empty when it names none.
std::string merged_into_of(const nlohmann::json& row);
// Who closed the copy (cancelled, voided or handed it back), as its terminal stamped it; empty when
// none is stamped.
std::string closed_by_of(const nlohmann::json& row);

}  // namespace tamrix::mesh
