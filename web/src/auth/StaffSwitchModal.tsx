/*
 * The dialog for handing the terminal to another staff member with their PIN.
 *
 * Stand-in until the staff PIN service arrives: it opens and closes but switches nobody.
 */
import { Button } from '../shell/Button';
import { Modal } from '../shell/Modal';

export interface StaffSwitchModalProps {
  isOpen: boolean;
  onClose: () => void;
}

export function StaffSwitchModal({ isOpen, onClose }: StaffSwitchModalProps) {
  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      title="Switch Staff Profile"
      size="sm"
      footer={
        <Button variant="secondary" onClick={onClose}>
          Cancel
        </Button>
      }
    >
      <p>Staff profiles are not available on this terminal yet.</p>
    </Modal>
  );
}

export default StaffSwitchModal;
