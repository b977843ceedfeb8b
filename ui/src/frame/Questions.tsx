/** The questions asked before unsaved changes are dropped. */
import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';

export interface LeaveQuestion {
  title: string;
  text: string;
  stay: string;
  leave: string;
}

const DRAFT_TITLE = 'العقار لم يُضف بعد';
const DRAFT_TEXT = 'تبقى المسودة محفوظة على هذا الجهاز، ويمكنك إكمالها لاحقاً من «إضافة عقار».';
export const UNSAVED_TITLE = 'تغييرات غير محفوظة';
export const KEEP_EDITING = 'متابعة التعديل';

/**
 * The question before leaving a page (`'leave'`) or closing the window
 * (`'close'`) with unsaved changes; `draftKept` marks an unsaved new
 * property, whose draft stays on this computer.
 */
export function leaveQuestion(draftKept: boolean, purpose: 'leave' | 'close'): LeaveQuestion {
  if (draftKept) {
    return {
      title: DRAFT_TITLE,
      text: DRAFT_TEXT,
      stay: 'متابعة الإضافة',
      leave: purpose === 'leave' ? 'متابعة لاحقاً' : 'إغلاق البرنامج',
    };
  }
  return {
    title: UNSAVED_TITLE,
    text:
      purpose === 'leave'
        ? 'عند المغادرة ستفقد التعديلات التي لم تحفظها بعد.'
        : 'عند إغلاق البرنامج ستفقد التعديلات التي لم تحفظها بعد.',
    stay: KEEP_EDITING,
    leave: purpose === 'leave' ? 'مغادرة دون حفظ' : 'إغلاق البرنامج دون حفظ',
  };
}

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
  title: UNSAVED_TITLE,
  text: 'عند القفل ستفقد التعديلات التي لم تحفظها بعد.',
  stay: KEEP_EDITING,
  leave: 'قفل دون حفظ',
};
