/*
 * The strip above the screen while print jobs wait for the printer.
 *
 * Stand-in until the print queue arrives: the queue is always empty, so it draws nothing.
 */
export function PrintQueueBanner() {
  return null;
}

export default PrintQueueBanner;
