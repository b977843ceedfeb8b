/**
 * The client's property operations: the listing (compact where the back end
 * has it), the editor's reads behind their grants, saving with the media
 * uploads first, archive, restore and removal, and the search. The listing
 * and the editor fill the media memory that `media`, `image` and
 * `archiveReason` answer from.
 */
import { isUnknownCommand, record } from './answers';
import { mediaView, uploadList, type MediaView } from './media';
import type { ClientContext, LastSearch, OperationTable } from './road';

export const PROPERTY_OPERATIONS = {
  properties_list_compact: 'plain',
  properties_list: 'plain',
  property_editor: 'plain',
  property_owner: 'plain',
  property_prices: 'plain',
  property_save: 'mutating',
  property_archive: 'mutating',
  property_restore: 'mutating',
  property_remove_archived: 'mutating',
  properties_search: 'plain',
} as const satisfies OperationTable;

export type PropertyOperation = keyof typeof PROPERTY_OPERATIONS;

/** The editor's answer: the stored property and the office's rate, both read by the page. */
export interface PropertyEditorAnswer {
  property: unknown;
  rate: unknown;
}

/** The owner's part of a property, behind its grant. */
export interface PropertyOwnerAnswer {
  ownerName: unknown;
  ownerPhone: unknown;
  documents: unknown[];
  files: MediaView[];
}

/** A saved property's id and new version. */
export interface SavedProperty {
  id: unknown;
  version: unknown;
}

/** The property methods of the client; `uploadMedia` is the media module's. */
export function propertyMethods(
  ctx: ClientContext<PropertyOperation>,
  uploadMedia: (url: string, name: string, role: string) => Promise<string>,
) {
  const { memory, options } = ctx;
  const view = (item: unknown) => mediaView(ctx, item);

  return {
    async list(): Promise<unknown[]> {
      let answer: Record<string, unknown>;
      try {
        const compact = await ctx.call('properties_list_compact');
        answer = record(options.readCompactList ? options.readCompactList(compact) : compact);
      } catch (error) {
        if (!isUnknownCommand(error)) throw error;
        answer = record(await ctx.call('properties_list'));
      }
      memory.mediaByProperty.clear();
      memory.archiveReasons.clear();
      for (const [id, items] of Object.entries(record(answer.media))) {
        memory.mediaByProperty.set(id, (Array.isArray(items) ? items : []).map(view));
      }
      for (const [id, reason] of Object.entries(record(answer.archiveReasons))) {
        if (typeof reason === 'string') memory.archiveReasons.set(id, reason);
      }
      return Array.isArray(answer.properties) ? answer.properties : [];
    },
    async editor(id: string): Promise<PropertyEditorAnswer> {
      const answer = record(await ctx.call('property_editor', { id }));
      const property = record(answer.property);
      if (Array.isArray(answer.media)) memory.mediaByProperty.set(id, answer.media.map(view));
      else if (Array.isArray(property.media)) memory.mediaByProperty.set(id, property.media.map(view));
      return { property: answer.property, rate: answer.rate };
    },
    async owner(id: string): Promise<PropertyOwnerAnswer> {
      const answer = record(await ctx.call('property_owner', { id }));
      const files = Array.isArray(answer.files) ? answer.files.map(view) : [];
      return { ownerName: answer.ownerName, ownerPhone: answer.ownerPhone, documents: [] as unknown[], files };
    },
    prices(id: string): Promise<unknown> {
      return ctx.call('property_prices', { id });
    },
    async save(id: string | null, input: Record<string, unknown>, signal?: AbortSignal): Promise<SavedProperty> {
      const media = await uploadList(uploadMedia, input.media, 'public');
      // Documents are sent only when the form holds them (the owner part is open): they need the owner grant.
      const documents = 'documents' in input ? await uploadList(uploadMedia, input.documents, 'document') : undefined;
      if (signal?.aborted) throw signal.reason instanceof Error ? signal.reason : new DOMException('Aborted', 'AbortError');
      const sent = documents === undefined ? { ...input, media } : { ...input, media, documents };
      const answer = record(await ctx.call('property_save', { id, input: sent }));
      memory.lastSearch = null;
      return { id: answer.id, version: answer.version };
    },
    async archive(id: string, reason: string): Promise<void> {
      await ctx.call('property_archive', { id, reason });
    },
    async restore(id: string): Promise<void> {
      await ctx.call('property_restore', { id });
    },
    async removeArchived(id: string, version: number): Promise<void> {
      await ctx.call('property_remove_archived', { id, expectedVersion: version });
      memory.mediaByProperty.delete(id);
    },
    media(id: string): MediaView[] {
      return (memory.mediaByProperty.get(id) ?? []).map((item) => ({ ...item }));
    },
    archiveReason(id: string): string {
      return memory.archiveReasons.get(id) ?? '';
    },
    image(id: string): string | undefined {
      return memory.mediaByProperty.get(id)?.find((item) => item.kind === 'image')?.url;
    },
    /** The ids the back end finds for a text, or null for a text that folds to nothing (no query). */
    async search(text: string): Promise<Set<string> | null> {
      const query = options.foldSearchText ? options.foldSearchText(text) : text.trim().replace(/\s+/g, ' ');
      if (query.length === 0) return null;
      const answer = await ctx.call('properties_search', { search: text });
      const found = Array.isArray(answer) ? answer : Array.isArray(record(answer).ids) ? (record(answer).ids as unknown[]) : [];
      const ids = new Set(found.map(String));
      memory.lastSearch = { query, ids };
      return ids;
    },
    lastSearch(): LastSearch | null {
      return memory.lastSearch;
    },
  };
}
