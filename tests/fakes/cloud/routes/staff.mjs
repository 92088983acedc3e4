/*
 * The sync node's staff PIN check, POST "/api/staff/verify-pin" with {staffId, pin, restaurantId}.
 * The stand-in knows a list of staff members and answers as the cloud does:
 *   an id it does not know             404
 *   a member marked `fallbackToLocal`  200 {fallbackToLocal: true}
 *   an inactive member                 403 {error: member.error ?? "Staff account deactivated"}
 *   a wrong PIN                        401 {error: member.error ?? "Invalid PIN"}, or {} when
 *                                      member.error is null
 *   the right PIN                      200 {success: true, staff: {id, name, role, pin_hash?,
 *                                      permissions?}}
 *
 *   POST /__control/staff {members}   replaces the members: {id, pin, name?, role?, active?
 *                                      (default true), permissions? (object or JSON text),
 *                                      pin_hash?, fallbackToLocal?, error?}
 *
 * A body that is not JSON and a delay past the page's time-out come from /__control/fault.
 */

export function createState() {
  return { staff: { members: [] } };
}

function answerCheck({ body, model }) {
  const staffId = body && typeof body === 'object' ? String(body.staffId ?? '') : '';
  const member = model.staff.members.find((candidate) => String(candidate.id) === staffId);
  if (!member) return { status: 404, body: { success: false, error: 'Staff not found' } };
  if (member.fallbackToLocal) return { body: { success: false, fallbackToLocal: true } };
  if (member.active === false) return { status: 403, body: { success: false, error: member.error ?? 'Staff account deactivated' } };
  if (String(body.pin ?? '') !== String(member.pin)) {
    return { status: 401, body: member.error === null ? {} : { success: false, error: member.error ?? 'Invalid PIN' } };
  }
  const staff = { id: member.id, name: member.name ?? 'Cloud Staff', role: member.role ?? 'WAITER' };
  if (member.pin_hash !== undefined) staff.pin_hash = member.pin_hash;
  if (member.permissions !== undefined) staff.permissions = member.permissions;
  return { body: { success: true, staff } };
}

export const routes = [
  { method: 'POST', path: '/api/staff/verify-pin', handle: answerCheck },
  {
    method: 'POST',
    path: '/__control/staff',
    handle: ({ body, model }) => {
      if (!body || !Array.isArray(body.members)) return { status: 400, body: { error: 'members must be a list' } };
      model.staff.members = body.members;
      return { body: { members: model.staff.members.length } };
    },
  },
];
