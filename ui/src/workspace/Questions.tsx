import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import type { LeaveQuestion } from './navigation';

export interface QuestionProps {
  question: LeaveQuestion;
  /** Closing the dialog or choosing to stay. */
  onStay: () => void;
  onLeave: () => void;
}

/** The question before unsaved changes are dropped: stay (the default) or go on without saving. */
export function UnsavedQuestion({ question, onStay, onLeave }: QuestionProps) {
  return (
    <Dialog title={question.title} onClose={onStay}>
      <p>{question.text}</p>
      <div className="dialog-actions">
        <Button tone="primary" data-autofocus onClick={onStay}>
          {question.stay}
        </Button>
        <Button tone="danger" onClick={onLeave}>
          {question.leave}
        </Button>
      </div>
    </Dialog>
  );
}

/** The question before locking with unsaved changes. */
export const LOCK_QUESTION: LeaveQuestion = {
  title: 'تغييرات غير محفوظة',
  text: 'عند القفل ستفقد التعديلات التي لم تحفظها بعد.',
  stay: 'متابعة التعديل',
  leave: 'قفل دون حفظ',
};
