// A small dialog asking for one line of text: Enter submits, Escape or "Cancel" answers nothing.
import { useState, type FormEvent } from 'react';
import { Button } from '../../shell/kit/Button';
import { Modal } from '../../shell/kit/Modal';

export interface TextPromptRequest {
  title: string;
  message: string;
  initialValue?: string;
  placeholder?: string;
  resolve: (answer: string | null) => void;
}

interface Props {
  request: TextPromptRequest | null;
  onDone: () => void;
}

export function TextPromptDialog({ request, onDone }: Props) {
  // Mounted afresh for each prompt (answering one closes it first), so each starts pre-filled.
  return request ? <PromptForm request={request} onDone={onDone} /> : null;
}

function PromptForm({ request, onDone }: { request: TextPromptRequest; onDone: () => void }) {
  const [value, setValue] = useState(request.initialValue ?? '');

  const answer = (text: string | null) => {
    request.resolve(text);
    onDone();
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    answer(value);
  };

  return (
    <Modal isOpen onClose={() => answer(null)} title={request.title} size="sm">
      <form onSubmit={submit} className="tx-settle-prompt">
        <p>{request.message}</p>
        <input autoFocus value={value} placeholder={request.placeholder} onChange={(e) => setValue(e.target.value)} aria-label={request.title} />
        <div className="tx-settle-prompt__buttons">
          <Button type="button" variant="secondary" onClick={() => answer(null)}>
            Cancel
          </Button>
          <Button type="submit">Submit</Button>
        </div>
      </form>
    </Modal>
  );
}
