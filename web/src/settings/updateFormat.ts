// Texts of the update screen's download figures.

const SPEED_UNITS = ['B/s', 'KB/s', 'MB/s'];

/** A transfer speed in bytes per second: "0 B/s", "512 B/s", "1.5 KB/s", "2 MB/s". */
export function formatSpeed(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return '0 B/s';
  // Below 1 B/s and beyond the last unit the scale stays within the units we name.
  const index = Math.min(SPEED_UNITS.length - 1, Math.max(0, Math.floor(Math.log(bytesPerSecond) / Math.log(1024))));
  const scaled = Number((bytesPerSecond / 1024 ** index).toFixed(2));
  return `${scaled} ${SPEED_UNITS[index]}`;
}

/** A size in bytes as megabytes with two decimals: "1.50 MB". */
export function formatSize(bytes: number): string {
  return `${((Number.isFinite(bytes) ? bytes : 0) / (1024 * 1024)).toFixed(2)} MB`;
}
