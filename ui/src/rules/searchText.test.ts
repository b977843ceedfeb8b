// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { casesOf, loadRulesFixture } from './fixtures';
import {
  cleanPhoneText,
  cleanPhoneTextClients,
  foldSearchText,
  normalizePlotNumber,
  normalizeSearchText,
  phoneSearchForm,
  phoneSearchFormClients,
  prepareSearchQuery,
  trimPageWhitespace,
} from './searchText';

const fixture = loadRulesFixture('search_text.json');

describe('search text fixture', () => {
  const textTables: [string, (c: Record<string, unknown>) => string][] = [
    ['trim_page_whitespace', (c) => trimPageWhitespace(c.in as string)],
    ['fold_search_text', (c) => foldSearchText(c.in as string, c.map_endings as boolean)],
    ['normalize_search_text', (c) => normalizeSearchText(c.in as string)],
    ['normalize_plot_number', (c) => normalizePlotNumber(c.in as string)],
    ['clean_phone_text', (c) => cleanPhoneText(c.in as string)],
    ['clean_phone_text_clients', (c) => cleanPhoneTextClients(c.in as string)],
    ['phone_search_form', (c) => phoneSearchForm(c.in as string)],
    ['phone_search_form_clients', (c) => phoneSearchFormClients(c.in as string)],
  ];
  for (const [table, fn] of textTables) {
    it.each(casesOf(fixture, table))(`${table} %j`, (c) => {
      expect(fn(c)).toBe(c.out);
    });
  }
  it.each(casesOf(fixture, 'prepare_search_query'))('prepare_search_query %j', (c) => {
    expect(prepareSearchQuery(c.in)).toEqual({ text: c.text, phone: c.phone });
  });
});
