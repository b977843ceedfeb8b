import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { backendClient } from '../backend';
import { BackendError } from '../backend/errors';
import { COPY_NEEDS_CODE, COPY_SAVED, MediaSaveLink } from './MediaSaveLink';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AttachmentList } from './AttachmentList';
import { MediaItemView } from './MediaItemView';
import { MEDIA_LOAD_FAILED } from './videoFailure';
import { CHOOSE_FILES_LABEL, MediaPicker } from './MediaPicker';
import { OwnerDocuments } from './OwnerDocuments';

afterEach(() => cleanup());

const ID = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

describe('AttachmentList', { timeout: 20_000 }, () => {
  it('shows 8 of 9 entries with a pager; the cover button of the first image is disabled, another moves its entry to the front', () => {
    const items = Array.from({ length: 9 }, (_, i) => ({ id: ID(i), name: `صورة-${i}.jpg`, url: `/media/${ID(i)}`, kind: i === 0 ? 'video' : 'image' }));
    const onCover = vi.fn();
    const onRemove = vi.fn();
    render(<AttachmentList label="صور" items={items} cover={items[1]!.url} onCover={onCover} onRemove={onRemove} />);
    const rows = within(screen.getByRole('list', { name: 'صور' })).getAllByRole('listitem');
    expect(rows).toHaveLength(8);
    expect(screen.getByRole('navigation', { name: 'الصفحات' })).toBeTruthy();
    expect(within(rows[0]!).queryByRole('button', { name: /غلاف/ })).toBeNull();
    const cover = within(rows[1]!).getByRole('button', { name: 'صورة الغلاف' }) as HTMLButtonElement;
    expect(cover.disabled).toBe(true);
    fireEvent.click(within(rows[3]!).getByRole('button', { name: 'تعيين كغلاف' }));
    expect(onCover).toHaveBeenCalledWith(3);
    expect(rows[1]!.querySelector('img')!.getAttribute('src')).toBe(`/media/${ID(1)}?size=card`);
    fireEvent.click(screen.getByRole('button', { name: 'الصفحة التالية' }));
    const next = within(screen.getByRole('list', { name: 'صور' })).getAllByRole('listitem');
    expect(next).toHaveLength(1);
    fireEvent.click(within(next[0]!).getByRole('button', { name: 'إزالة من المسودة' }));
    expect(onRemove).toHaveBeenCalledWith(8);
  });

  it('shows private files without thumbnails or cover', () => {
    render(<AttachmentList label="مستندات" items={[{ id: ID(1), name: 'سند.png', url: `/media/${ID(1)}`, kind: 'image' }]} privateFiles onCover={() => undefined} onRemove={() => undefined} />);
    const row = within(screen.getByRole('list', { name: 'مستندات' })).getByRole('listitem');
    expect(row.querySelector('img')).toBeNull();
    expect(within(row).queryByRole('button', { name: /غلاف/ })).toBeNull();
  });
});

describe('MediaItemView', { timeout: 20_000 }, () => {
  it('replaces a file that fails to load by the message and a save link', () => {
    render(<MediaItemView item={{ id: ID(2), name: 'x.png', url: `/media/${ID(2)}`, kind: 'image' }} label="صورة العقار" size="card" />);
    const image = screen.getByRole('img', { name: 'صورة العقار' });
    expect(image.getAttribute('src')).toBe(`/media/${ID(2)}?size=card`);
    expect(image.getAttribute('width')).toBe('480');
    fireEvent.error(image);
    expect(screen.getByRole('alert').textContent).toContain(MEDIA_LOAD_FAILED);
    expect(screen.getByRole('link', { name: 'حفظ الملف' }).getAttribute('href')).toBe(`/media/${ID(2)}`);
  });

  it('opens the viewer from a click on a video, but not from its controls', () => {
    const onExpand = vi.fn();
    render(<MediaItemView item={{ id: ID(3), name: 'v.webm', url: `/media/${ID(3)}`, kind: 'video' }} label="فيديو العقار" onExpand={onExpand} />);
    const video = document.querySelector('video')!;
    expect(video.getAttribute('preload')).toBe('none');
    video.getBoundingClientRect = () => ({ top: 0, bottom: 300, left: 0, right: 400, width: 400, height: 300, x: 0, y: 0, toJSON: () => ({}) });
    fireEvent.click(video, { clientY: 280 });
    expect(onExpand).not.toHaveBeenCalled();
    fireEvent.click(video, { clientY: 100 });
    expect(onExpand).toHaveBeenCalledTimes(1);
  });
});

describe('OwnerDocuments', { timeout: 20_000 }, () => {
  it('shows 8 documents a page and opens one in a dialog with the save link', () => {
    const items = Array.from({ length: 10 }, (_, i) => ({ id: ID(i), name: `هوية-${i}.png`, url: `/media/${ID(i)}`, kind: 'image' }));
    render(<OwnerDocuments items={items} />);
    const rows = within(screen.getByRole('list', { name: 'المستندات الخاصة' })).getAllByRole('listitem');
    expect(rows).toHaveLength(8);
    expect(rows[0]!.querySelector('img')!.getAttribute('src')).toBe(`/media/${ID(0)}`);
    fireEvent.click(within(rows[2]!).getByRole('button', { name: 'استعراض' }));
    const dialog = screen.getByRole('dialog', { name: 'هوية-2.png' });
    expect(dialog.querySelector('img.document-view')!.getAttribute('src')).toBe(`/media/${ID(2)}`);
    expect(within(dialog).getByRole('link', { name: 'حفظ نسخة' }).getAttribute('href')).toBe(`/media/${ID(2)}`);
  });
});

describe('MediaSaveLink', { timeout: 20_000 }, () => {
  it('saves through the program one at a time and names the missing office code', async () => {
    let finish!: (saved: boolean) => void;
    const exportSpy = vi.spyOn(backendClient, 'mediaExport').mockImplementation(() => new Promise<boolean>((resolve) => (finish = resolve)));
    render(<MediaSaveLink id={ID(5)} name="a.png" address={`/media/${ID(5)}`} label="حفظ" />);
    const link = screen.getByRole('link', { name: 'حفظ' });
    fireEvent.click(link);
    fireEvent.click(link);
    expect(exportSpy).toHaveBeenCalledTimes(1);
    await act(async () => finish(true));
    expect(screen.getByRole('status').textContent).toBe(COPY_SAVED);
    exportSpy.mockRejectedValueOnce(new BackendError('FORBIDDEN', 'أدخل رمز المكتب لفتح هذا القسم.'));
    await act(async () => {
      fireEvent.click(link);
    });
    expect(screen.getByRole('alert').textContent).toBe(COPY_NEEDS_CODE);
    exportSpy.mockRestore();
  });
});

describe('MediaPicker', () => {
  it('hides each file input behind an Arabic button named by its own label, so that two pickers are told apart', () => {
    const click = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => undefined);
    const pickers = [
      { label: 'اختيار صور أو فيديوهات العقار', hint: 'لا يوجد حد للعدد أو الحجم' },
      { label: 'إضافة صور السند والهويات', hint: 'صور فقط' },
    ];
    try {
      render(
        <>
          <MediaPicker label={pickers[0]!.label} hint={pickers[0]!.hint} onAdd={() => undefined} />
          <MediaPicker label={pickers[1]!.label} hint={pickers[1]!.hint} documents onAdd={() => undefined} />
        </>,
      );
      for (const { label, hint } of pickers) {
        const input = screen.getByLabelText(label, { selector: 'input' }) as HTMLInputElement;
        expect(input.type).toBe('file');
        expect(input.className).toBe('visually-hidden');
        expect(input.tabIndex).toBe(-1);
        // The one control named by the label; its name keeps its visible text, its description is the hint.
        const button = screen.getByRole('button', { name: (name) => name.includes(label), description: hint });
        expect(screen.getByRole('button', { name: (name) => name.includes(label) && name.includes(CHOOSE_FILES_LABEL) })).toBe(button);
        fireEvent.click(button);
        expect(click.mock.contexts.at(-1)).toBe(input);
      }
      expect(click).toHaveBeenCalledTimes(2);
    } finally {
      click.mockRestore();
    }
  });

  it('adds accepted files from the hidden input and disables its button with it', () => {
    const onAdd = vi.fn();
    const created = vi.fn(() => 'blob:picked');
    Object.defineProperty(URL, 'createObjectURL', { value: created, configurable: true });
    const { rerender } = render(<MediaPicker label="إضافة صور السند والهويات" hint="صور فقط" documents onAdd={onAdd} />);
    const input = screen.getByLabelText('إضافة صور السند والهويات', { selector: 'input' }) as HTMLInputElement;
    const photo = new File(['x'], 'سند.png', { type: 'image/png' });
    const video = new File(['y'], 'مقطع.mp4', { type: 'video/mp4' });
    fireEvent.change(input, { target: { files: [photo, video] } });
    expect(onAdd).toHaveBeenCalledTimes(1);
    expect(created).toHaveBeenCalledWith(photo);
    expect(onAdd.mock.calls[0]![0].map((entry: { name: string }) => entry.name)).toEqual(['سند.png']);
    expect(screen.getByRole('alert').textContent).toContain('مقطع.mp4');
    rerender(<MediaPicker label="إضافة صور السند والهويات" hint="صور فقط" documents disabled onAdd={onAdd} />);
    expect((screen.getByRole('button', { name: /إضافة صور السند والهويات/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(input.disabled).toBe(true);
  });
});
