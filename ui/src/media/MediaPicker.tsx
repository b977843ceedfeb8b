import './media.css';
import { useId, useRef, useState } from 'react';
import { FilePlus } from 'lucide-react';
import { Button } from '../components/Button';
import { isolateNumbers } from '../text/isolate';
import { addPickedFile } from '../backend/media';
import { IMAGE_TYPES, refusedFilesText, sortPickedFiles, VIDEO_TYPES } from './mediaText';

/** A picked file as the form keeps it: its object address and its contents (for the draft). */
export interface PickedEntry {
  name: string;
  url: string;
  kind: 'image' | 'video';
  blob: Blob;
}

export interface MediaPickerProps {
  label: string;
  hint: string;
  /** Owner documents: images only. */
  documents?: boolean;
  disabled?: boolean;
  onAdd: (entries: PickedEntry[]) => void;
}

/** The button that opens the file picker. */
export const CHOOSE_FILES_LABEL = 'اختيار الملفات';

/**
 * The file input of the editor: accepted files are added, the others named in a message.
 * The input itself is hidden, from assistive technology too (the web view's own button and
 * status would read in English); a button opens the same picker. The button is the control
 * the user reaches: it is named by the picker's label followed by its own text, so that the
 * pickers of one form are told apart.
 */
export function MediaPicker({ label, hint, documents = false, disabled, onAdd }: MediaPickerProps) {
  const [refused, setRefused] = useState<string | null>(null);
  const id = useId();
  const input = useRef<HTMLInputElement>(null);
  const accept = (documents ? [...IMAGE_TYPES] : [...IMAGE_TYPES, ...VIDEO_TYPES]).join(',');
  return (
    <div className="media-picker field">
      <label id={`${id}-label`} className="field-label" htmlFor={id}>
        {label}
      </label>
      <input
        ref={input}
        id={id}
        className="visually-hidden"
        type="file"
        multiple
        accept={accept}
        disabled={disabled}
        tabIndex={-1}
        aria-hidden="true"
        onChange={(event) => {
          const picked = event.currentTarget;
          const { accepted, refused: names } = sortPickedFiles([...(picked.files ?? [])], documents);
          setRefused(refusedFilesText(names, documents));
          if (accepted.length > 0) onAdd(accepted.map(({ file, kind }) => ({ name: file.name, url: addPickedFile(file), kind, blob: file })));
          // The same file may be picked again after it was removed.
          picked.value = '';
        }}
      />
      <Button
        className="media-picker-button"
        disabled={disabled}
        aria-labelledby={`${id}-label ${id}-button`}
        aria-describedby={`${id}-hint`}
        onClick={() => input.current?.click()}
      >
        <FilePlus size={16} aria-hidden="true" /> <span id={`${id}-button`}>{CHOOSE_FILES_LABEL}</span>
      </Button>
      <p id={`${id}-hint`} className="field-hint">
        {isolateNumbers(hint)}
      </p>
      {refused && (
        <p className="field-error media-refused" role="alert">
          {refused}
        </p>
      )}
    </div>
  );
}
