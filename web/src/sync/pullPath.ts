// The address of one page of the sync worker's pull, shared by the pull and the table arrangement.
export const PULL_PATH = '/sync/pull';

/** since, tables, page (second and later requests only), restaurant_id (when known), in that order. */
export function pullPath(since: number, tables: readonly string[], page: number, restaurantId: string): string {
  let path = `${PULL_PATH}?since=${since}&tables=${tables.join(',')}`;
  if (page > 0) path += `&page=${page}`;
  if (restaurantId) path += `&restaurant_id=${encodeURIComponent(restaurantId)}`;
  return path;
}
