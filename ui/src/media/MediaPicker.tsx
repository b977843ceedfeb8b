import './media.css';
import { useState } from 'react';
import { TextField } from '../components/fields';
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

/** The file input of the editor: accepted files are added, the others named in a message. */
export function MediaPicker({ label, hint, documents = false, disabled, onAdd }: MediaPickerProps) {
  const [refused, setRefused] = useState<string | null>(null);
  const accept = (documents ? [...IMAGE_TYPES] : [...IMAGE_TYPES, ...VIDEO_TYPES]).join(',');
  return (
    <div className="media-picker">
      <TextField
        label={label}
        hint={hint}
        type="file"
        multiple
        accept={accept}
        disabled={disabled}
        onChange={(event) => {
          const input = event.currentTarget;
          const { accepted, refused: names } = sortPickedFiles([...(input.files ?? [])], documents);
          setRefused(refusedFilesText(names, documents));
          if (accepted.length > 0) onAdd(accepted.map(({ file, kind }) => ({ name: file.name, url: addPickedFile(file), kind, blob: file })));
          // The same file may be picked again after it was removed.
          input.value = '';
        }}
      />
      {refused && (
        <p className="field-error media-refused" role="alert">
          {refused}
        </p>
      )}
    </div>
  );
}
