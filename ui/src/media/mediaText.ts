/**
 * The media rules the pages share: which picked files are accepted, the
 * thumbnail address of an item and the spoken label of an item.
 */

/** One media item as a page holds it: stored (with its id) or picked in this page (an object address). */
export interface MediaEntry {
  id?: string | undefined;
  name: string;
  url: string;
  kind: string;
}

export const IMAGE_TYPES = ['image/jpeg', 'image/png', 'image/webp', 'image/gif', 'image/avif', 'image/bmp'] as const;
export const VIDEO_TYPES = ['video/mp4', 'video/webm', 'video/ogg', 'video/quicktime'] as const;

export type ThumbnailSize = 'full' | 'card' | 'preview';

/** The box of each thumbnail size (the image element's width and height). */
export const THUMBNAIL_BOX = { card: { width: 480, height: 320 }, preview: { width: 1600, height: 900 } } as const;

const MEDIA_ADDRESS_END = /\/media\/[0-9a-fA-F-]{36}$/;

/** The address of an item at a thumbnail size; videos, full size and other addresses stay as they are. */
export function thumbnailUrl(address: string, size: ThumbnailSize, kind: string): string {
  if (size === 'full' || kind !== 'image' || !MEDIA_ADDRESS_END.test(address)) return address;
  return `${address}?size=${size}`;
}

/** "صورة 2 من 5", "فيديو العقار", with ": " and the title when given. */
export function mediaItemLabel(item: Pick<MediaEntry, 'kind'>, index: number, count: number, title?: string): string {
  const word = item.kind === 'video' ? 'فيديو' : 'صورة';
  const label = count > 1 ? `${word} ${index + 1} من ${count}` : `${word} العقار`;
  return title ? `${label}: ${title}` : label;
}

/** The picked files split into the accepted ones (with their kind) and the names of the others. */
export function sortPickedFiles(files: readonly File[], documents: boolean): { accepted: Array<{ file: File; kind: 'image' | 'video' }>; refused: string[] } {
  const accepted: Array<{ file: File; kind: 'image' | 'video' }> = [];
  const refused: string[] = [];
  for (const file of files) {
    if ((IMAGE_TYPES as readonly string[]).includes(file.type)) accepted.push({ file, kind: 'image' });
    else if (!documents && (VIDEO_TYPES as readonly string[]).includes(file.type)) accepted.push({ file, kind: 'video' });
    else refused.push(file.name);
  }
  return { accepted, refused };
}

/** The message naming refused files, or null when none was refused. */
export function refusedFilesText(refused: readonly string[], documents: boolean): string | null {
  if (refused.length === 0) return null;
  const tail = documents ? '. تقبل المستندات الخاصة الصور فقط.' : '. يقبل البرنامج الصور والفيديو فقط.';
  return `لم يُضف: ${refused.join('، ')}${tail}`;
}
