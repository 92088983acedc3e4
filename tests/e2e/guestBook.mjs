// A long guest list for the customer directory's specs and bench: years of phone numbers taken at
// the counter. Guest i is "Guest " and i in five digits or more, phone "98" and i in eight digits; the
// guests visited one a minute back from `now`, guest 0 last, so the directory (latest visit first)
// lists guest i at place i. The last `neverVisited` guests have no visit and come after all the
// others. Every tenth guest (i % 10 = 3) owes a due.
//
// The rows are made by the database itself (INSERT … SELECT over a counter) in one guarded raw
// statement: 50,000 guests take well under a second, 200,000 a second or two.
import { ipc } from './support.mjs';

export const guestName = (i) => `Guest ${String(i).padStart(5, '0')}`;
export const guestPhone = (i) => `98${String(i).padStart(8, '0')}`;
export const guestPoints = (i) => i % 1000;
export const guestDue = (i) => (i % 10 === 3 ? (i % 700) + 0.25 : 0);

export async function seedGuests(program, { restaurant, count, neverVisited = 0, now = Date.now() }) {
  const sql = `INSERT INTO customers (id, restaurant_id, name, phone, total_visits, total_spent, loyalty_points, due_amount, last_visit_at, created_at, updated_at)
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2)
    SELECT 'guest-' || i, ?1, 'Guest ' || printf('%05d', i), '98' || substr('00000000' || i, -8),
      i % 9, (i * 37) % 9000 + 0.5, i % 1000, CASE WHEN i % 10 = 3 THEN (i % 700) + 0.25 ELSE 0 END,
      CASE WHEN i < ?2 - ?3 THEN ?4 - i * 60000 ELSE NULL END, ?4 - 31536000000, ?4
    FROM n`;
  const answer = await ipc(program, 'db_execute_raw', { sql, params: [restaurant, count, neverVisited, now] });
  if (answer.status !== 200) throw new Error(`cannot seed the guests: ${JSON.stringify(answer.body)}`);
}

/** The names of the guests 0 … count-1 whose name or phone holds `text` (letter case aside), in guest order. */
export function guestsMatching(text, count) {
  const wanted = text.toLowerCase();
  const names = [];
  for (let i = 0; i < count; i += 1) {
    if (guestName(i).toLowerCase().includes(wanted) || guestPhone(i).includes(wanted)) names.push(guestName(i));
  }
  return names;
}
