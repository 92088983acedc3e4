/*
 * The owner's re-login after the cloud refused the owner token; billing goes on meanwhile.
 *
 * Stand-in until the owner sign-in service arrives: it opens and closes but signs nobody in.
 */
import { Button } from '../shell/Button';
import { Modal } from '../shell/Modal';

export interface SessionExpiredModalProps {
  isOpen: boolean;
  onClose: () => void;
}

export function SessionExpiredModal({ isOpen, onClose }: SessionExpiredModalProps) {
  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      title="Owner Re-Login"
      size="sm"
      footer={
        <Button variant="secondary" onClick={onClose}>
          Close
        </Button>
      }
    >
      <p>Owner sign-in is not available on this terminal yet. Billing continues offline.</p>
    </Modal>
  );
}

export default SessionExpiredModal;
