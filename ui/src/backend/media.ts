/**
 * The client's media operations: uploading a file the user picked (in pieces
 * of 1 MiB, once per file even when asked twice), and saving stored media to
 * a place the user chooses. Also the media memory's readers, which the
 * property and backup modules share.
 */
import { BackendError } from './errors';
import { record } from './answers';
import type { ClientContext, ClientMemory, OperationTable } from './road';

export const MEDIA_OPERATIONS = {
  media_begin: 'plain',
  media_chunk: 'plain',
  media_finish: 'plain',
  media_cancel: 'plain',
  media_export: 'plain',
  media_export_photos: 'plain',
} as const satisfies OperationTable;

export type MediaOperation = keyof typeof MEDIA_OPERATIONS;

export const UPLOAD_CHUNK_BYTES = 1_048_576;
export const FILE_GONE_MESSAGE = 'أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ.';

/** One stored media item as the pages show it. */
export interface MediaView {
  id: string;
  name: string;
  url: string;
  kind: string;
}

/** Standard base64 with padding, built from slices so large files do not overflow the call stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  const SLICE = 32_768;
  let binary = '';
  for (let offset = 0; offset < bytes.length; offset += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + SLICE));
  }
  return btoa(binary);
}

/**
 * The files the user picked in this page, by the object address each was
 * given. An upload reads its file from here a slice at a time, so a large
 * video is never held in memory whole.
 */
const pickedFiles = new Map<string, Blob>();

/** Gives a picked file (or a kept draft's file) an object address and remembers it for its upload. */
export function addPickedFile(file: Blob): string {
  const url = URL.createObjectURL(file);
  pickedFiles.set(url, file);
  return url;
}

/** Releases the object address of a picked file that left the form. Stored items' addresses are ignored. */
export function releasePickedFile(url: string): void {
  if (!url.startsWith('blob:')) return;
  pickedFiles.delete(url);
  URL.revokeObjectURL(url);
}

/** The picked file behind an object address; one made elsewhere is fetched as a blob (its bytes stay the browser's). */
async function defaultOpenPickedFile(url: string): Promise<Blob> {
  const known = pickedFiles.get(url);
  if (known) return known;
  const response = await fetch(url);
  return response.blob();
}

/** The bytes of one slice of a picked file (through a FileReader where blobs cannot answer them directly). */
function readSlice(slice: Blob): Promise<Uint8Array> {
  if (typeof slice.arrayBuffer === 'function') return slice.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error('unreadable file'));
    reader.readAsArrayBuffer(slice);
  });
}

/** The view of one media item of an answer; its URL is remembered as that item's. */
export function mediaView(ctx: Pick<ClientContext<string>, 'options' | 'memory'>, item: unknown): MediaView {
  const m = record(item);
  const id = String(m.id ?? '');
  const url = ctx.options.mediaUrl(id);
  ctx.memory.knownMediaUrls.set(url, id);
  return { id, name: String(m.name ?? ''), url, kind: String(m.kind ?? '') };
}

/** Forgets every remembered media item and archive reason (the office's data were replaced). */
export function forgetMediaState(memory: ClientMemory): void {
  memory.mediaByProperty.clear();
  memory.archiveReasons.clear();
  memory.knownMediaUrls.clear();
}

/** The media methods of the client. */
export function mediaMethods(ctx: ClientContext<MediaOperation>) {
  const openPickedFile = ctx.options.openPickedFile ?? defaultOpenPickedFile;
  const uploadsInProgress = new Map<string, Promise<string>>();

  /**
   * Answers the stored id of a media URL: a URL the client handed out is
   * already stored; a picked file (blob:) is uploaded once, and a second
   * request while it runs joins the first.
   */
  async function uploadMedia(url: string, name: string, role: string): Promise<string> {
    const known = ctx.memory.knownMediaUrls.get(url);
    if (known !== undefined) return known;
    if (!url.startsWith('blob:')) throw new BackendError('FILE_MISSING', FILE_GONE_MESSAGE);
    const running = uploadsInProgress.get(url);
    if (running) return running;
    const upload = (async () => {
      let file: Blob;
      try {
        file = await openPickedFile(url);
      } catch {
        throw new BackendError('FILE_MISSING', FILE_GONE_MESSAGE);
      }
      const begun = record(await ctx.call('media_begin', { name, mime: file.type, role }));
      const id = String(begun.id ?? '');
      try {
        // One slice in memory at a time: each is read only when the previous one was stored.
        for (let offset = 0; offset < file.size; offset += UPLOAD_CHUNK_BYTES) {
          let bytes: Uint8Array;
          try {
            bytes = await readSlice(file.slice(offset, offset + UPLOAD_CHUNK_BYTES));
          } catch {
            throw new BackendError('FILE_MISSING', FILE_GONE_MESSAGE);
          }
          await ctx.call('media_chunk', { id, offset, data: bytesToBase64(bytes) });
        }
        await ctx.call('media_finish', { id });
      } catch (failure) {
        void ctx.fireAndForget('media_cancel', { id });
        throw failure;
      }
      ctx.memory.knownMediaUrls.set(url, id);
      return id;
    })();
    uploadsInProgress.set(url, upload);
    upload.then(
      () => uploadsInProgress.delete(url),
      () => uploadsInProgress.delete(url),
    );
    return upload;
  }

  return {
    uploadMedia,
    /** The web address of a stored item. */
    mediaUrl: (id: string): string => ctx.options.mediaUrl(id),
    /** Saves one stored item where the user chooses; false when the user cancelled. */
    async mediaExport(id: string, _name?: string): Promise<boolean> {
      return record(await ctx.call('media_export', { id, path: '' })).saved === true;
    },
    /** Saves a property's photos; null when the user cancelled, else the answer's `saved`. */
    async mediaExportPhotos(id: string): Promise<unknown> {
      const answer = await ctx.call('media_export_photos', { id, path: '' });
      return answer === null ? null : record(answer).saved;
    },
  };
}

/**
 * The upload step of a property's save: the stored ids of a list of `{id}` or
 * `{url, name}` items, in the list's order. The new files upload together;
 * each sends its own pieces in order.
 */
export async function uploadList(
  uploadMedia: (url: string, name: string, role: string) => Promise<string>,
  items: unknown,
  role: string,
): Promise<string[]> {
  const list = Array.isArray(items) ? items : [];
  return Promise.all(
    list.map((item) => {
      const m = record(item);
      if (typeof m.id === 'string' && m.id.length > 0) return Promise.resolve(m.id);
      return uploadMedia(String(m.url ?? ''), String(m.name ?? ''), role);
    }),
  );
}
