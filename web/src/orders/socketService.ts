/*
 * The cloud event stream client (new online orders, order updates from other terminals).
 *
 * Stand-in until the order-tracking services arrive: `init` subscribes to nothing and opens no
 * connection, so nothing is sent over the network.
 */

let initialised = false;

export const socketService = {
  /** Calling it again does not subscribe twice. */
  init(): void {
    if (initialised) return;
    initialised = true;
  },
};

export default socketService;
