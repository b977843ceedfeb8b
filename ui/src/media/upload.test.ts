// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBackendClient, type Payload } from '../backend/client';
import { mediaItemLabel, refusedFilesText, sortPickedFiles, thumbnailUrl } from './mediaText';

interface Sent {
  operation: string;
  payload: Payload;
}

const MiB = 1_048_576;

/** A client over a scripted back end; `files` are the picked files by object address. */
function harness(files: Record<string, Blob>, script: (operation: string, payload: Payload) => unknown = () => ({})) {
  const sent: Sent[] = [];
  let nextId = 0;
  const client = createBackendClient({
    transport: async (operation, payload) => {
      sent.push({ operation, payload });
      await Promise.resolve();
      const answer = script(operation, payload);
      if (answer instanceof Error || (typeof answer === 'object' && answer !== null && 'code' in answer)) throw answer;
      if (operation === 'media_begin') return { id: `m${++nextId}` };
      if (operation === 'property_save') return { id: 'p1', version: 1 };
      return answer ?? {};
    },
    mediaUrl: (id) => `/media/${id}`,
    quit: () => undefined,
    mode: 'desktop',
    newOperationId: () => 'op',
    openPickedFile: async (url) => {
      const file = files[url];
      if (!file) throw new Error('gone');
      return file;
    },
    sleep: async () => undefined,
  });
  const ops = () => sent.map((s) => s.operation);
  return { client, sent, ops };
}

function decode(data: unknown): Uint8Array {
  return Uint8Array.from(Buffer.from(String(data), 'base64'));
}

afterEach(() => vi.restoreAllMocks());

describe('uploading a picked file', { timeout: 30_000 }, () => {
  it('sends a 2.5 MiB file as three slices in order, each read on its own, whose bytes rebuild the file', async () => {
    const bytes = new Uint8Array(2.5 * MiB).map((_, i) => (i * 7919) % 251);
    const file = new Blob([bytes], { type: 'video/webm' });
    const sliced: Array<[number, number]> = [];
    const slice = file.slice.bind(file);
    vi.spyOn(file, 'slice').mockImplementation((start?: number, end?: number) => {
      sliced.push([start ?? 0, end ?? file.size]);
      return slice(start, end);
    });
    const whole = vi.spyOn(file, 'arrayBuffer');
    const { client, sent } = harness({ 'blob:v': file });
    await expect(client.uploadMedia('blob:v', 'clip.webm', 'public')).resolves.toBe('m1');
    expect(sent[0]).toEqual({ operation: 'media_begin', payload: { name: 'clip.webm', mime: 'video/webm', role: 'public' } });
    const chunks = sent.filter((s) => s.operation === 'media_chunk');
    expect(chunks.map((c) => c.payload.offset)).toEqual([0, MiB, 2 * MiB]);
    expect(chunks.every((c) => c.payload.id === 'm1' && !('operationId' in c.payload))).toBe(true);
    expect(sliced).toEqual([[0, MiB], [MiB, 2 * MiB], [2 * MiB, 3 * MiB]]);
    expect(whole).not.toHaveBeenCalled();
    const rebuilt = new Uint8Array(bytes.length);
    for (const chunk of chunks) rebuilt.set(decode(chunk.payload.data), Number(chunk.payload.offset));
    expect(Buffer.from(rebuilt).equals(Buffer.from(bytes))).toBe(true);
    expect(sent.at(-1)).toEqual({ operation: 'media_finish', payload: { id: 'm1' } });
  });

  it('sends an empty file with no slice at all', async () => {
    const { client, ops } = harness({ 'blob:e': new Blob([], { type: 'image/png' }) });
    await client.uploadMedia('blob:e', 'e.png', 'document');
    expect(ops()).toEqual(['media_begin', 'media_finish']);
  });

  it('cancels a failed slice once, fails with its error, and starts afresh with a new id next time', async () => {
    let fail = true;
    const { client, sent, ops } = harness({ 'blob:x': new Blob([new Uint8Array(3 * MiB)], { type: 'image/jpeg' }) }, (op) =>
      op === 'media_chunk' && fail && sent.filter((s) => s.operation === 'media_chunk').length === 2 ? { code: 'STORAGE_ERROR', message: 'القرص ممتلئ.' } : {},
    );
    await expect(client.uploadMedia('blob:x', 'x.jpg', 'public')).rejects.toMatchObject({ code: 'STORAGE_ERROR', message: 'القرص ممتلئ.' });
    await vi.waitFor(() => expect(ops()).toContain('media_cancel'));
    expect(ops()).toEqual(['media_begin', 'media_chunk', 'media_chunk', 'media_cancel']);
    expect(sent.at(-1)!.payload).toEqual({ id: 'm1' });
    fail = false;
    sent.length = 0;
    await expect(client.uploadMedia('blob:x', 'x.jpg', 'public')).resolves.toBe('m2');
    expect(ops().filter((op) => op === 'media_cancel')).toHaveLength(0);
  });

  it('sends a failed cancel once more, then gives up with a warning', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { client, ops } = harness({ 'blob:x': new Blob([new Uint8Array(10)], { type: 'image/jpeg' }) }, (op) =>
      op === 'media_finish' || op === 'media_cancel' ? { code: 'STORAGE_ERROR', message: 'تعذر.' } : {},
    );
    await expect(client.uploadMedia('blob:x', 'x.jpg', 'public')).rejects.toMatchObject({ code: 'STORAGE_ERROR' });
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    expect(ops().filter((op) => op === 'media_cancel')).toHaveLength(2);
  });

  it('refuses an address that is neither stored nor picked, sending nothing', async () => {
    const { client, ops } = harness({});
    await expect(client.uploadMedia('/media/x', 'x.jpg', 'public')).rejects.toMatchObject({ code: 'FILE_MISSING', message: 'أحد الملفات لم يعد متاحاً. أعد إضافته ثم احفظ.' });
    await expect(client.uploadMedia('blob:lost', 'x.jpg', 'public')).rejects.toMatchObject({ code: 'FILE_MISSING' });
    expect(ops()).toEqual([]);
  });
});

describe('saving a property with media', { timeout: 30_000 }, () => {
  const input = (media: unknown[], documents: unknown[] = []) => ({ specifications: {}, media, documents });

  it('uploads each new file once when the same form is saved twice at the same moment, and keeps stored ids', async () => {
    const files = { 'blob:a': new Blob([new Uint8Array(MiB + 5)], { type: 'image/png' }), 'blob:d': new Blob([new Uint8Array(4)], { type: 'image/jpeg' }) };
    const { client, sent } = harness(files);
    const form = input(
      [{ id: 'stored-1', name: 's.jpg', url: '/media/stored-1', kind: 'image' }, { name: 'a.png', url: 'blob:a', kind: 'image' }],
      [{ name: 'd.jpg', url: 'blob:d', kind: 'image' }],
    );
    const [first, second] = await Promise.all([client.save(null, form), client.save(null, form)]);
    expect(first).toEqual({ id: 'p1', version: 1 });
    expect(second).toEqual({ id: 'p1', version: 1 });
    expect(sent.filter((s) => s.operation === 'media_begin').map((s) => [s.payload.name, s.payload.role])).toEqual([
      ['a.png', 'public'],
      ['d.jpg', 'document'],
    ]);
    const saves = sent.filter((s) => s.operation === 'property_save');
    expect(saves).toHaveLength(2);
    for (const save of saves) {
      expect((save.payload.input as Payload).media).toEqual(['stored-1', 'm1']);
      expect((save.payload.input as Payload).documents).toEqual(['m2']);
    }
    sent.length = 0;
    await client.save('p1', form);
    expect(sent.map((s) => s.operation)).toEqual(['property_save']);
  });

  it('leaves the documents out when the form does not hold them (the owner part stayed closed)', async () => {
    const { client, sent } = harness({});
    await client.save('p1', { specifications: {}, media: [{ id: 'stored-1', name: 's.jpg', url: '/media/stored-1', kind: 'image' }] });
    expect(sent).toHaveLength(1);
    expect(sent[0]!.payload.input).toEqual({ specifications: {}, media: ['stored-1'] });
  });

  it('sends no property_save when the editor closed during the uploads', async () => {
    const { client, ops } = harness({ 'blob:a': new Blob([new Uint8Array(2 * MiB)], { type: 'image/png' }) });
    const controller = new AbortController();
    const saving = client.save(null, input([{ name: 'a.png', url: 'blob:a', kind: 'image' }]), controller.signal);
    controller.abort();
    await expect(saving).rejects.toBeDefined();
    expect(ops()).not.toContain('property_save');
  });

  it('fails the save with the upload error and sends one cancel', async () => {
    const { client, ops } = harness({ 'blob:a': new Blob([new Uint8Array(10)], { type: '' }) }, (op) =>
      op === 'media_chunk' ? { code: 'VALIDATION_ERROR', message: 'نوع الملف غير مدعوم.' } : {},
    );
    await expect(client.save(null, input([{ name: 'a', url: 'blob:a', kind: 'image' }]))).rejects.toMatchObject({ message: 'نوع الملف غير مدعوم.' });
    await vi.waitFor(() => expect(ops()).toContain('media_cancel'));
    expect(ops().filter((op) => op === 'media_cancel')).toHaveLength(1);
    expect(ops()).not.toContain('property_save');
  });
});

describe('media texts', () => {
  const id = '0123abcd-0123-4567-89ab-0123456789AB';
  it.each([
    [`/media/${id}`, 'card', 'image', `/media/${id}?size=card`],
    [`hesto://localhost/media/${id}`, 'preview', 'image', `hesto://localhost/media/${id}?size=preview`],
    [`/media/${id}`, 'card', 'video', `/media/${id}`],
    [`/media/${id}`, 'full', 'image', `/media/${id}`],
    [`/media/${id}?size=card`, 'preview', 'image', `/media/${id}?size=card`],
    ['blob:http://x/abc', 'card', 'image', 'blob:http://x/abc'],
  ] as const)('thumbnailUrl(%s, %s, %s)', (address, size, kind, expected) => {
    expect(thumbnailUrl(address, size, kind)).toBe(expected);
  });

  it.each([
    [{ kind: 'video' }, 0, 1, undefined, 'فيديو العقار'],
    [{ kind: 'image' }, 1, 3, undefined, 'صورة 2 من 3'],
    [{ kind: 'image' }, 0, 1, 'بيت في المنصور', 'صورة العقار: بيت في المنصور'],
  ] as const)('mediaItemLabel %#', (item, index, count, title, expected) => {
    expect(mediaItemLabel(item, index, count, title)).toBe(expected);
  });

  it('names refused files: HEIC everywhere, videos among documents', () => {
    const heic = new File([new Uint8Array(1)], 'IMG_1.heic', { type: 'image/heic' });
    const video = new File([new Uint8Array(1)], 'v.webm', { type: 'video/webm' });
    const photo = new File([new Uint8Array(1)], 'p.png', { type: 'image/png' });
    const pub = sortPickedFiles([heic, video, photo], false);
    expect(pub.accepted.map((a) => [a.file.name, a.kind])).toEqual([['v.webm', 'video'], ['p.png', 'image']]);
    expect(refusedFilesText(pub.refused, false)).toBe('لم يُضف: IMG_1.heic. يقبل البرنامج الصور والفيديو فقط.');
    const docs = sortPickedFiles([heic, video, photo], true);
    expect(refusedFilesText(docs.refused, true)).toBe('لم يُضف: IMG_1.heic، v.webm. تقبل المستندات الخاصة الصور فقط.');
    expect(refusedFilesText([], true)).toBeNull();
  });
});
