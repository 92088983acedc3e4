/*
 * The dialog listing the queued print jobs.
 *
 * Stand-in until the print queue arrives: shows the empty queue.
 */
import { Button } from '../shell/Button';
import { Modal } from '../shell/Modal';
import { usePrintQueueStore } from './printQueueStore';

export function PrintQueueModal() {
  const isOpen = usePrintQueueStore((s) => s.isModalOpen);
  const closeModal = usePrintQueueStore((s) => s.closeModal);
  return (
    <Modal
      isOpen={isOpen}
      onClose={closeModal}
      title="Thermal Print Queue Manager"
      footer={
        <Button variant="secondary" onClick={closeModal}>
          Close
        </Button>
      }
    >
      <h3>Print Queue is Empty</h3>
      <p>
        There are no pending receipts or kitchen tickets waiting to print. When a printer goes offline, failed jobs
        will appear here automatically.
      </p>
    </Modal>
  );
}

export default PrintQueueModal;
