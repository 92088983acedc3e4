// The manager's PIN pad for a cancellation (of an order, or of a line the kitchen already has)
// asked by someone without the "void_order" right.
import { ManagerAuthModal } from './ManagerAuthModal';
import { answerOrderCancel, useVoidOrderAuthStore } from './voidOrderAuthorization';

export function VoidOrderAuthDialog() {
  const pending = useVoidOrderAuthStore((s) => s.pending);
  const subject = pending?.itemName ? `${pending.itemName} on Order` : 'Order';
  return (
    <ManagerAuthModal
      isOpen={pending !== null}
      actionTitle={`Authorize Cancellation of ${subject} ${pending?.orderLabel ?? ''}`}
      reason="Staff does not have permission to cancel orders. Manager PIN required."
      onSuccess={() => answerOrderCancel(true)}
      onCancel={() => answerOrderCancel(false)}
    />
  );
}
