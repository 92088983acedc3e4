// The manager's PIN pad for a cancellation asked by someone without the "void_order" right.
import { ManagerAuthModal } from './ManagerAuthModal';
import { answerOrderCancel, useVoidOrderAuthStore } from './voidOrderAuthorization';

export function VoidOrderAuthDialog() {
  const pending = useVoidOrderAuthStore((s) => s.pending);
  return (
    <ManagerAuthModal
      isOpen={pending !== null}
      actionTitle={`Authorize Cancellation of Order ${pending?.orderLabel ?? ''}`}
      reason="Staff does not have permission to cancel orders. Manager PIN required."
      onSuccess={() => answerOrderCancel(true)}
      onCancel={() => answerOrderCancel(false)}
    />
  );
}
