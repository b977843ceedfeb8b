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

async function defaultReadPickedFile(url: string): Promise<{ bytes: Uint8Array; type: string }> {
  const response = await fetch(url);
  const blob = await response.blob();
  return { bytes: new Uint8Array(await blob.arrayBuffer()), type: blob.type };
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
  const readPickedFile = ctx.options.readPickedFile ?? defaultReadPickedFile;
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
      let file: { bytes: Uint8Array; type: string };
      try {
        file = await readPickedFile(url);
      } catch {
        throw new BackendError('FILE_MISSING', FILE_GONE_MESSAGE);
      }
      const begun = record(await ctx.call('media_begin', { name, mime: file.type, role }));
      const id = String(begun.id ?? '');
      try {
        for (let offset = 0; offset < file.bytes.length; offset += UPLOAD_CHUNK_BYTES) {
          const data = bytesToBase64(file.bytes.subarray(offset, offset + UPLOAD_CHUNK_BYTES));
          await ctx.call('media_chunk', { id, offset, data });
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

/** The upload step of a property's save: the stored ids of a list of `{id}` or `{url, name}` items. */
export async function uploadList(
  uploadMedia: (url: string, name: string, role: string) => Promise<string>,
  items: unknown,
  role: string,
): Promise<string[]> {
  const ids: string[] = [];
  for (const item of Array.isArray(items) ? items : []) {
    const m = record(item);
    if (typeof m.id === 'string' && m.id.length > 0) ids.push(m.id);
    else ids.push(await uploadMedia(String(m.url ?? ''), String(m.name ?? ''), role));
  }
  return ids;
}
