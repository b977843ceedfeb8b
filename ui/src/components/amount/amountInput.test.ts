// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { applyEdit, MESSAGE_NEGATIVE, MESSAGE_WHOLE_AMOUNT, readAmountInput, scaleWord, shownText } from './amountInput';

const TOO_LARGE = 'المبلغ أكبر من الحد المدعوم.';

describe('reading what the clerk typed', () => {
  it.each([
    ['', ''],
    ['  \u200F ', ''],
    ['1500000', '1500000'],
    ['1,500,000', '1500000'],
    ['1.500.000', '1500000'],
    ['1 500 000', '1500000'],
    ['\u0661\u066C\u0665\u0660\u0660\u066C\u0660\u0660\u0660', '1500000'],
    ['1\u060C500', '1500'],
    ['007', '7'],
    ['\u0662 مليون', '2000000'],
    ['2.5 مليون', '2500000'],
    ['2\u066B5مليون', '2500000'],
    ['1.5 ألف', '1500'],
    ['1.2345 ألف', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['1.001 الف', '1001'],
    ['0.0005 مليار', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['1.0005 مليار', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['1.5 مليارات', '1500000000'],
    ['3 آلاف', '3000'],
    ['1,500 ملايين', '1500000000'],
    ['1,5 ألف', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['0 ألف', '0'],
    ['1.5', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['1,50', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['1 500,000', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['0,500', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['1500 دينار', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['ألف', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['-500', `!${MESSAGE_NEGATIVE}`],
    ['500-', `!${MESSAGE_NEGATIVE}`],
    ['\u2212500', `!${MESSAGE_NEGATIVE}`],
    ['abc-def', `!${MESSAGE_WHOLE_AMOUNT}`],
    ['999999999999999', '999999999999999'],
    ['1000000000000000', `!${TOO_LARGE}`],
    ['1000000 مليار', `!${TOO_LARGE}`],
    ['999999 مليار', '999999000000000'],
  ])('%j gives %j', (typed, value) => {
    expect(readAmountInput(typed)).toBe(value);
  });
});

describe('shown text and scale word', () => {
  it.each([
    ['', ''],
    [`!${MESSAGE_WHOLE_AMOUNT}`, ''],
    ['1500000', '1,500,000'],
    ['2.500', '2.5'],
    ['1500.000', '1,500'],
  ])('%j shows %j', (value, shown) => {
    expect(shownText(value)).toBe(shown);
  });

  it.each([
    ['999', 'د.ع'],
    ['1000', 'ألف'],
    ['2000000', 'مليون'],
    ['1000000000', 'مليار'],
    ['1000000000000', 'تريليون'],
    ['!bad', 'د.ع'],
    ['', 'د.ع'],
  ])('%j has the scale word %j', (value, word) => {
    expect(scaleWord(value, 'د.ع')).toBe(word);
  });
});

describe('grouping while typing', () => {
  it('regroups digit by digit with the caret after the last digit', () => {
    let text = '';
    const shown: string[] = [];
    for (const digit of '1500000') {
      const caret = text.length;
      const out = applyEdit(text, text + digit, { start: caret, end: caret }, false);
      expect(out.caret).toBe(out.text.length);
      text = out.text;
      shown.push(text);
    }
    expect(shown).toEqual(['1', '15', '150', '1,500', '15,000', '150,000', '1,500,000']);
  });

  it('keeps the caret after the same digits when a digit is deleted', () => {
    // Backspace after the 5 of 1,500,000 (caret at 3).
    const out = applyEdit('1,500,000', '1,00,000', { start: 3, end: 3 }, false);
    expect(out).toEqual({ text: '100,000', caret: 1, value: '100000', raw: false });
    // The same without a recorded selection.
    expect(applyEdit('1,500,000', '1,00,000', null, false).caret).toBe(1);
  });

  it('inserts in the middle and replaces a selection', () => {
    expect(applyEdit('1,500', '19,500', { start: 1, end: 1 }, false)).toMatchObject({ text: '19,500', caret: 2 });
    expect(applyEdit('1,500,000', '1,509', { start: 4, end: 9 }, false)).toMatchObject({ text: '1,509', caret: 5 });
  });

  it('shows anything else ungrouped, then exactly as typed until it reads as digits again', () => {
    const typed = applyEdit('1,500', '1,500 م', { start: 5, end: 5 }, false);
    expect(typed).toMatchObject({ text: '1500 م', raw: true, value: `!${MESSAGE_WHOLE_AMOUNT}` });
    const word = applyEdit('1500 م', '1500 مليون', null, true);
    expect(word).toMatchObject({ text: '1500 مليون', raw: true, value: '1500000000' });
    const digits = applyEdit('15', '150', null, true);
    expect(digits).toMatchObject({ text: '150', raw: false });
  });

  it('reads digits typed one by one past the largest amount as the same digits pasted at once', () => {
    let text = '';
    let out = applyEdit('', '', null, false);
    const typeNine = () => {
      const caret = text.length;
      out = applyEdit(text, `${text}9`, { start: caret, end: caret }, out.raw);
      text = out.text;
    };
    for (let n = 0; n < 15; n++) typeNine();
    expect(out).toEqual({ text: '999,999,999,999,999', caret: 19, value: '999999999999999', raw: false });
    typeNine();
    expect(out).toEqual({ text: '9999999999999999', caret: 16, value: `!${TOO_LARGE}`, raw: true });
    expect(out.value).toBe(readAmountInput('9999999999999999'));
    typeNine();
    expect(out).toMatchObject({ text: '99999999999999999', value: `!${TOO_LARGE}`, raw: true });
  });

  /**
   * Backspace or Delete at a collapsed caret inside a run of equal digits, as
   * the browser does it (the text without the character before or after the
   * caret, the caret left where the character was), then `digit` typed at
   * the caret the field set: the deleted digit is the one at the caret, so
   * the typed one takes its place.
   */
  it.each([
    ['Backspace after the second digit of a grouped amount', '100,000,000', 2, 'Backspace', false, '10,000,000', '5', '150,000,000'],
    ['Delete before the first digit of the largest amount', '999,999,999,999,999', 0, 'Delete', false, '99,999,999,999,999', '1', '199,999,999,999,999'],
    ['Delete just after a grouping comma', '1,000,000', 2, 'Delete', false, '100,000', '5', '1,500,000'],
    ['Backspace inside the last group', '1,000,000', 7, 'Backspace', false, '100,000', '5', '1,000,500'],
    ['Backspace at the end', '1,000', 5, 'Backspace', false, '100', '5', '1,005'],
    ['Backspace in an ungrouped amount over the limit', '1000000000000000', 2, 'Backspace', true, '100,000,000,000,000', '5', '1500000000000000'],
    ['Delete in an ungrouped amount over the limit', '9999999999999999', 0, 'Delete', true, '999,999,999,999,999', '1', '1999999999999999'],
    ['Delete inside an ungrouped amount over the limit', '1000000000000000', 3, 'Delete', true, '100,000,000,000,000', '5', '1005000000000000'],
  ] as const)('%s deletes the digit at the caret', (_, before, caret, key, raw, deleted, digit, typed) => {
    const after = key === 'Backspace' ? before.slice(0, caret - 1) + before.slice(caret) : before.slice(0, caret) + before.slice(caret + 1);
    const caretAfter = key === 'Backspace' ? caret - 1 : caret;
    const out = applyEdit(before, after, { start: caret, end: caret }, raw, caretAfter);
    expect(out.text).toBe(deleted);
    const at = out.caret ?? caretAfter;
    const next = applyEdit(out.text, out.text.slice(0, at) + digit + out.text.slice(at), { start: at, end: at }, out.raw);
    expect(next.text).toBe(typed);
  });

  it.each([
    ['a digit put inside the largest amount', ['999,999,999,999,999', '999,1999,999,999,999', { start: 4, end: 4 }, false], { text: '9991999999999999', caret: 4, value: `!${TOO_LARGE}`, raw: true }],
    ['a point after a grouped amount', ['1,500', '1,500.', { start: 5, end: 5 }, false], { text: '1500.', caret: 5, value: `!${MESSAGE_WHOLE_AMOUNT}`, raw: true }],
    ['a scale word after it, read as typed at once', ['1500.', '1500.5 مليون', { start: 5, end: 5 }, true], { text: '1500.5 مليون', caret: null, value: '1500500000', raw: true }],
    ['a digit taken from a raw amount back within the limit', ['1234567890123456', '124567890123456', { start: 3, end: 3 }, true], { text: '124,567,890,123,456', caret: 2, value: '124567890123456', raw: false }],
    ['a comma typed by the clerk', ['1', '1,', { start: 1, end: 1 }, false], { text: '1,', caret: null, value: `!${MESSAGE_WHOLE_AMOUNT}`, raw: true }],
  ] as const)('%s', (_, [before, after, selection, raw], outcome) => {
    expect(applyEdit(before, after, selection, raw)).toEqual(outcome);
  });
});
