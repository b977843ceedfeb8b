import './deals.css';
/**
 * The office's own view of every closed deal: the office-wide figures and
 * chart, and a filtered, paged list of deals. Everything shown comes from the
 * back end's finance answer or is computed from the deal JSON it carries.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { ArrowDownToLine, ChevronLeft, ChevronRight, Undo2, Wallet } from 'lucide-react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { Alert, EmptyState, Loading, PageTitle, Pager, StatusText } from '../components/containers';
import { SearchField, SelectField } from '../components/fields';
import { focusInArea, focusKeySelector, focusLater, recordFocusKey } from '../components/focus';
import { Amount, CurrencyUnitProvider, KeptNumbers, LtrText } from '../components/amount';
import { AccessDialog } from '../frame/AccessDialog';
import type { PageProps } from '../frame/pages';
import { failureText } from '../text/failure';
import { displayDate, frontEndToday } from '../text/dates';
import { arabicCount, NOUNS } from '../text/count';
import { parseAmount, parseFixedPoint } from '../rules/money';
import { CommissionDialog } from './CommissionDialog';
import { CorrectionDialog } from './CorrectionDialog';
import { PaymentsDialog } from './PaymentsDialog';
import { RefundDialog } from './RefundDialog';
import { ReopenDialog, type ReopenOffer } from './ReopenDialog';
import { ReturnDialog } from './ReturnDialog';
import { ReceiptSheet, type PrintedReply } from './ReceiptSheet';
import { dealRule } from './commission';
import { hiddenSides, openingBar, showBar, type HiddenSides } from './financeChart';
import { rentTermLine } from './rentTerm';
import {
  DUE_LABELS,
  DUE_WORDS,
  MONTH_NAMES,
  TYPE_LABELS,
  dealFigures,
  dealStateTag,
  dealUnit,
  readFinanceAnswer,
  type Deal,
  type DealType,
  type DueStatus,
  type FinanceAnswer,
  type CurrencyFigures,
  swapTermsText,
} from './model';

const PAGE_SIZE = 10;
const PLACEHOLDER = '…';

interface Query {
  search: string;
  due: string;
  type: string;
  page: number;
  size: number;
  today: string;
  period: string;
  chart: 'months' | 'years';
  year: string;
  focusProperty: string | null;
}

function Figure({ icon, label, value, loading }: { icon: React.ReactNode; label: string; value: bigint; loading: boolean }) {
  return (
    <div className="finance-figure">
      <span className="finance-figure-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="finance-figure-label">{label}</span>
      <strong className="finance-figure-value">
        {loading ? <span aria-label="جارٍ تحميل البيانات…">{PLACEHOLDER}</span> : <Amount value={value} />}
      </strong>
    </div>
  );
}

function FigureGroup({ title, unit, figures, periodLoading, firstLoading }: { title: string | null; unit: string; figures: CurrencyFigures; periodLoading: boolean; firstLoading: boolean }) {
  return (
    <CurrencyUnitProvider currency={unit === "$" ? "USD" : "IQD"}>
      <section className="finance-figures" aria-label={title ?? 'الأرقام'}>
        {title && <h3>{title}</h3>}
        <Figure icon={<ArrowDownToLine size={18} />} label="صافي المقبوض خلال الفترة" value={figures.collected} loading={periodLoading || firstLoading} />
        <Figure icon={<Wallet size={18} />} label="إجمالي المتبقي للمكتب" value={figures.remaining} loading={firstLoading} />
        <Figure icon={<Undo2 size={18} />} label="مبالغ واجبة الإرجاع" value={figures.refundDue} loading={firstLoading} />
      </section>
    </CurrencyUnitProvider>
  );
}

/** How far the marks of further bars reach over the chart's edges, in pixels. */
const CHART_EDGE_ROOM = 32;

/**
 * The bars scroll sideways in a box of their own that takes the focus, so
 * the arrow keys scroll it in every engine (WebKit makes no scrolling box a
 * Tab stop by itself). It opens on the current period (`openingBar`), and a
 * mark on each edge with bars beyond it shows that there are more.
 */
function Chart({ answer, today }: { answer: FinanceAnswer; today: string }) {
  const monthly = answer.buckets.every((key) => key.length === 7);
  const largest = answer.values.reduce((max, value) => (value < 0n ? -value : value) > max ? (value < 0n ? -value : value) : max, 1n);
  const labelOf = (key: string) => (monthly ? (MONTH_NAMES[Number(key.slice(-2)) - 1] ?? key) : key);
  const box = useRef<HTMLDivElement>(null);
  const [hidden, setHidden] = useState<HiddenSides>({ left: false, right: false });
  const opening = openingBar(answer.buckets, answer.values, today);
  const buckets = answer.buckets.join(' ');

  useLayoutEffect(() => {
    const chart = box.current;
    if (!chart) return undefined;
    const mark = () => {
      const now = hiddenSides(chart);
      setHidden((was) => (was.left === now.left && was.right === now.right ? was : now));
    };
    // A folded section lays nothing out: the chart is brought to its bar each time the section opens.
    const section = chart.closest('details');
    const open = () => {
      if (section && !section.open) return;
      const bar = chart.children[opening];
      if (bar) showBar(chart, bar, CHART_EDGE_ROOM);
      mark();
    };
    open();
    section?.addEventListener('toggle', open);
    chart.addEventListener('scroll', mark, { passive: true });
    const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(mark) : null;
    resized?.observe(chart);
    return () => {
      section?.removeEventListener('toggle', open);
      chart.removeEventListener('scroll', mark);
      resized?.disconnect();
    };
  }, [buckets, opening]);

  return (
    <>
      <div className="finance-chart-frame">
        <div ref={box} className="finance-chart" role="region" aria-label="حركة المقبوض" tabIndex={0}>
          {answer.buckets.map((key, index) => {
            const value = answer.values[index] ?? 0n;
            const height = Number(((value < 0n ? -value : value) * 100n) / largest);
            return (
              <div key={key} className="finance-bar">
                <span className="finance-bar-value">{value !== 0n && <Amount value={value} unit={null} />}</span>
                <span className={value < 0n ? 'finance-bar-fill negative' : 'finance-bar-fill'} style={{ height: `${height}%` }} />
                <span className="finance-bar-label">{labelOf(key)}</span>
              </div>
            );
          })}
        </div>
        {hidden.right && (
          <span className="finance-chart-more right" aria-hidden="true">
            <ChevronRight size={20} />
          </span>
        )}
        {hidden.left && (
          <span className="finance-chart-more left" aria-hidden="true">
            <ChevronLeft size={20} />
          </span>
        )}
      </div>
      <details className="finance-chart-table">
        <summary>عرض أرقام الرسم</summary>
        <table>
          <thead>
            <tr>
              <th>الفترة</th>
              <th>المبلغ (د.ع)</th>
              {answer.usd && <th>المبلغ ($)</th>}
            </tr>
          </thead>
          <tbody>
            {answer.buckets.map((key, index) => (
              <tr key={key}>
                <td>{labelOf(key)}</td>
                <td>
                  <Amount value={answer.values[index] ?? 0n} unit={null} />
                </td>
                {answer.usd && (
                  <td>
                    <Amount value={answer.usd.values[index] ?? 0n} unit={null} />
                  </td>
                )}
              </tr>
            ))}
          </tbody>
        </table>
      </details>
      <p className="muted">
        {'الرسم يعرض المقبوض ناقص المردود فعلياً بتاريخ كل حركة. القيمة السالبة تعني أن المردود أكبر من المقبوض خلال الفترة.'}
        {answer.usd ? ' الرسم بالدينار؛ أرقام الدولار في جدول الأرقام.' : ''}
      </p>
    </>
  );
}

function swapText(deal: Deal): string {
  const swap = deal.swap;
  return swapTermsText(swap?.mode ?? 'direct', swap?.difference ?? '', swap?.payer, dealUnit(deal));
}

type Flow =
  | { kind: 'commission'; collectAll: boolean }
  | { kind: 'payments' }
  | { kind: 'correction'; receiptId: string }
  | { kind: 'refund' }
  | { kind: 'return' };

/**
 * The focus key of the row's button that opens a flow: each row's buttons
 * carry their own, so that after a save the focus finds the same button of
 * the same row in the redrawn list. A correction is opened from the payments.
 */
function openerKey(flow: Flow, dealId: string): string {
  const name = flow.kind === 'correction' ? 'payments' : flow.kind === 'commission' && flow.collectAll ? 'collect' : flow.kind;
  return recordFocusKey(`deal-${name}`, dealId);
}

/** The protected steps: the deal scope of the office code and the access dialog's title. */
const PROTECTED: Partial<Record<Flow['kind'], readonly [string, string]>> = {
  commission: ['commission:', 'مراجعة خاصة بالمكتب'],
  return: ['relist:', 'التحقق لإعادة العقار'],
  refund: ['refund:', 'التحقق لتسجيل إرجاع مبلغ'],
  correction: ['receipt-correction:', 'التحقق لتصحيح الدفعة'],
};

const positive = (reading: { ok: boolean; value?: bigint }): boolean => reading.ok && (reading.value ?? 0n) > 0n;

/** A pending deal whose whole commission can be collected at once: a rate recorded at closing and, for swap or mortgage, a base. */
function canCollectAll(deal: Deal): boolean {
  if (!positive(parseFixedPoint(deal.rate ?? '', 6))) return false;
  if (deal.type === 'swap' || deal.type === 'mortgage') return positive(parseAmount(deal.commissionBase ?? deal.amount ?? ''));
  return true;
}

/** Of the copies of one deal, the one with the highest version (the later one on a tie). */
function freshest(copies: ReadonlyArray<Deal | null | undefined>): Deal {
  let best: Deal | null = null;
  for (const copy of copies) if (copy && (!best || (copy.version ?? 0) >= (best.version ?? 0))) best = copy;
  return best as Deal;
}

function DealRow({ deal, start }: { deal: Deal; start: (flow: Flow, deal: Deal) => void }) {
  const figures = dealFigures(deal);
  const pending = figures.due === 'pending';
  const collectAll = pending && canCollectAll(deal);
  return (
    <CurrencyUnitProvider currency={deal.currency}>
      <tr data-deal={deal.id} data-focus-key={recordFocusKey('deal', deal.id)}>
        <td>
          <strong>
            <KeptNumbers>{deal.title}</KeptNumbers>
          </strong>
          <div className="muted">
            {TYPE_LABELS[deal.type]} · <LtrText>{displayDate(deal.date)}</LtrText>
            {deal.currency === 'USD' && <span className="finance-tag">بالدولار</span>}
            {deal.type === 'mortgage' && deal.mortgageYears ? ` · ${arabicCount(deal.mortgageYears, NOUNS.years)}` : null}
          </div>
          {deal.type === 'swap' && (
            <details>
              <summary>اتفاق البدل</summary>
              <p>
                <KeptNumbers>{swapText(deal)}</KeptNumbers>
              </p>
              <p className="muted">الفارق بين الطرفين مستقل عن مستحقات المكتب.</p>
            </details>
          )}
          {deal.counterpart && (
            <details>
              <summary>{deal.swapPair ? 'العقار المقابل · صفقة ثانية' : 'العقار المقابل'}</summary>
              {deal.counterpart.title && (
                <p>
                  <KeptNumbers>{deal.counterpart.title}</KeptNumbers>
                </p>
              )}
              <p className="muted">
                {deal.swapPair ? 'أُغلق مع هذه الصفقة، وله صفقة وسعي منفصلان في هذه القائمة.' : 'مرجع محفوظ وقت الإغلاق؛ حسابات هذه الصفقة تخص العقار الأساسي فقط.'}
              </p>
            </details>
          )}
        </td>
        <td>
          <div>{deal.buyer}</div>
          <div>
            <LtrText>{deal.phone}</LtrText>
          </div>
        </td>
        <td>
          {pending ? (
            'بانتظار ضبط السعي'
          ) : (
            <>
              <Amount value={deal.fee} />
              <div className="muted">{`نسبة المكتب: ${deal.rate}%`}</div>
              {deal.type === 'rent' && (
                <div className="muted">
                  {deal.monthly ? (
                    <>
                      <Amount value={deal.monthly} />
                      {' شهرياً · '}
                    </>
                  ) : null}
                  {rentTermLine(deal.start, deal.months, dealRule(deal))}
                </div>
              )}
              {deal.cancelled && <div className="muted">المبلغ بعد إلغاء الصفقة؛ النسبة السابقة للمرجع فقط.</div>}
            </>
          )}
        </td>
        <td>
          <Amount value={figures.net} />
          <div className={!pending && figures.remaining > 0n ? 'finance-warning' : 'muted'}>
            {'المتبقي: '}
            <Amount value={figures.remaining} />
          </div>
          {figures.refunded > 0n && (
            <div className="muted">
              {'أُرجع '}
              <Amount value={figures.refunded} />
              {' من المقبوض الأصلي '}
              <Amount value={figures.received} />
            </div>
          )}
        </td>
        <td>
          <div>{dealStateTag(deal)}</div>
          {!pending && <div>{`المستحقات: ${DUE_LABELS[figures.due]}`}</div>}
          {figures.refundDue > 0n && (
            <div className="finance-warning">
              {'واجب الإرجاع: '}
              <Amount value={figures.refundDue} />
            </div>
          )}
          {deal.cancelled && (
            <div className="muted">
              {deal.cancellationDisposition === 'keep' ? 'السعي المقبوض محفوظ للمكتب؛ أُلغي غير المقبوض.' : 'أُلغي السعي؛ راجع المبالغ المردودة وواجب الإرجاع.'}
            </div>
          )}
          {deal.returnReason && (
            <details>
              <summary>سبب الإعادة</summary>
              <p>
                {deal.returnReason}
                {deal.returnedOn ? ` · ${displayDate(deal.returnedOn)}` : ''}
              </p>
            </details>
          )}
        </td>
        <td className="finance-actions">
          {!deal.cancelled && (
            <Button data-focus-key={openerKey({ kind: 'commission', collectAll: false }, deal.id)} onClick={() => start({ kind: 'commission', collectAll: false }, deal)}>
              {pending ? 'ضبط السعي' : 'تعديل السعي'}
            </Button>
          )}
          {collectAll && (
            <Button data-focus-key={openerKey({ kind: 'commission', collectAll: true }, deal.id)} onClick={() => start({ kind: 'commission', collectAll: true }, deal)}>
              تسجيل قبض كامل السعي
            </Button>
          )}
          {pending && !deal.cancelled && !collectAll && <p className="muted">لم يُسجَّل اتفاق على السعي بعد؛ سجّل القبض من «ضبط السعي».</p>}
          {!pending && (
            <Button data-focus-key={openerKey({ kind: 'payments' }, deal.id)} onClick={() => start({ kind: 'payments' }, deal)}>
              الدفعات
            </Button>
          )}
          {!deal.returned && (
            <Button data-focus-key={openerKey({ kind: 'return' }, deal.id)} onClick={() => start({ kind: 'return' }, deal)}>
              <Undo2 size={16} aria-hidden="true" /> إعادة للمعروض
            </Button>
          )}
          {figures.refundDue > 0n && (
            <Button data-focus-key={openerKey({ kind: 'refund' }, deal.id)} onClick={() => start({ kind: 'refund' }, deal)}>
              تسجيل إرجاع مبلغ
            </Button>
          )}
        </td>
      </tr>
    </CurrencyUnitProvider>
  );
}

export interface FinancePageProps extends Pick<PageProps, 'openPage'> {
  notify?: (text: string) => void;
  /** The property whose deal was just closed: its commission step starts once when the deal awaits it. */
  focusProperty?: string | null;
  /** A property went back to the listings (the frame reloads it). */
  onPropertyChanged?: () => void;
  /** Opens a property in the editor; without it the return dialog offers no editing. */
  onOpenEditor?: (propertyId: string) => void;
}

/** The finance page, opened behind the office code (the finance grant). */
export function FinancePage({ openPage, notify, focusProperty = null, onPropertyChanged, onOpenEditor }: FinancePageProps) {
  const [granted, setGranted] = useState(false);
  const [asking, setAsking] = useState(true);
  const today = frontEndToday();
  const [searchText, setSearchText] = useState('');
  const [search, setSearch] = useState('');
  const [due, setDue] = useState('');
  const [type, setType] = useState('');
  const [page, setPage] = useState(1);
  const [summaryKind, setSummaryKind] = useState<'month' | 'year'>('month');
  const [month, setMonth] = useState(today.slice(5, 7));
  const [year, setYear] = useState(today.slice(0, 4));
  const [chart, setChart] = useState<'months' | 'years'>('months');
  const [answer, setAnswer] = useState<FinanceAnswer | null>(null);
  const [applied, setApplied] = useState<Query | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [reload, setReload] = useState(0);
  /** A save's reload has not answered yet: the focus goes back to the flow's opener once it has (the list stays drawn, busy, meanwhile). */
  const [listLoading, setListLoading] = useState(false);
  const [step, setAskingStep] = useState<{ flow: Flow; deal: Deal } | null>(null);
  const [open, setOpen] = useState<{ flow: Flow; deal: Deal } | null>(null);
  const [fresher, setFresher] = useState<ReadonlyMap<string, Deal>>(new Map());
  const [printing, setPrinting] = useState<{ deal: Deal; receiptId: string; key: number } | null>(null);
  const [reopen, setReopen] = useState<ReopenOffer | null>(null);
  const requestNumber = useRef(0);
  /** The focus property that an answer has already carried: later requests send null for it. */
  const answeredFocus = useRef<string | null>(null);
  const printNumber = useRef(0);
  const listTitle = useRef<HTMLHeadingElement>(null);
  /** After a save that redraws the list: the row and the button of the flow, until the focus has gone back there. */
  const landing = useRef<{ dealId: string; key: string } | null>(null);
  const tell = useCallback((text: string) => notify?.(text), [notify]);

  useEffect(() => {
    const timer = setTimeout(() => setSearch(searchText), 300);
    return () => clearTimeout(timer);
  }, [searchText]);

  const query: Query = {
    search,
    due,
    type,
    page,
    size: PAGE_SIZE,
    today,
    period: summaryKind === 'month' ? `${year}-${month}` : year,
    chart,
    year,
    focusProperty: null,
  };
  const queryText = JSON.stringify(query);

  useEffect(() => {
    if (!granted) return;
    requestNumber.current += 1;
    const mine = requestNumber.current;
    const sent = JSON.parse(queryText) as Query;
    if (focusProperty !== null && focusProperty !== answeredFocus.current) sent.focusProperty = focusProperty;
    setBusy(true);
    backendClient
      .financePage(sent)
      .then((raw) => {
        if (mine !== requestNumber.current) return;
        const next = readFinanceAnswer(raw);
        setAnswer(next);
        setApplied(sent);
        setError(null);
        setListLoading(false);
        if (next.page !== sent.page) setPage(next.page);
        if (sent.focusProperty !== null) {
          answeredFocus.current = sent.focusProperty;
          if (next.focus?.commissionPending === true) start({ kind: 'commission', collectAll: false }, next.focus);
        }
      })
      .catch((failure: unknown) => {
        if (mine !== requestNumber.current) return;
        setError(failureText(failure));
      })
      .finally(() => {
        if (mine === requestNumber.current) setBusy(false);
      });
    // `start` only sets state, so the one of any drawing will do.
  }, [granted, queryText, focusProperty, reload]);

  // Once the list is redrawn after a save and no dialog is left, the focus goes
  // back to the button that opened the flow; when the save took that button
  // away (a refund that settled what was due, a property returned), to the
  // row's first action, else the row.
  const dialogShown = step !== null || open !== null || reopen !== null;
  useEffect(() => {
    const target = landing.current;
    if (!target || listLoading || !answer || dialogShown) return;
    landing.current = null;
    const row = focusKeySelector(recordFocusKey('deal', target.dealId));
    const selector = [focusKeySelector(target.key), `${row} .finance-actions button`, row].find((each) => document.querySelector(each) !== null);
    if (selector) focusLater(selector);
  }, [answer, listLoading, dialogShown]);

  const showList = useCallback(() => {
    requestAnimationFrame(() => {
      focusInArea(listTitle.current, 'start');
    });
  }, []);

  const current = (deal: Deal): Deal =>
    freshest([deal, answer?.rows.find((row) => row.id === deal.id) ?? (answer?.focus?.id === deal.id ? answer.focus : null), fresher.get(deal.id)]);
  const start = (flow: Flow, deal: Deal) => {
    if (PROTECTED[flow.kind]) setAskingStep({ flow, deal });
    else setOpen({ flow, deal });
  };
  const revokeFor = (flow: Flow, deal: Deal) => {
    const step = PROTECTED[flow.kind];
    if (step) backendClient.revoke(`${step[0]}${deal.id}`);
  };
  /** The dialog goes away; commission and correction scopes always end, return and refund ones only when the user closes. */
  const closeDialog = (byUser: boolean) => {
    if (open && (byUser || open.flow.kind === 'commission' || open.flow.kind === 'correction')) revokeFor(open.flow, open.deal);
    setOpen(null);
  };
  const saved = (text: string) => {
    if (!open) return;
    const id = open.deal.id;
    landing.current = { dealId: id, key: openerKey(open.flow, id) };
    closeDialog(false);
    setFresher((map) => {
      const next = new Map(map);
      next.delete(id);
      return next;
    });
    setListLoading(true);
    setReload((n) => n + 1);
    tell(text);
  };
  const refused = () => {
    if (!open) return;
    const id = open.deal.id;
    setReload((n) => n + 1);
    backendClient.deal(id).then(
      (raw) => setFresher((map) => new Map(map).set(id, raw as Deal)),
      () => undefined,
    );
  };
  const printed = (dealId: string, receiptId: string, reply: PrintedReply) => {
    const merge = (deal: Deal): Deal => ({
      ...deal,
      receipts: deal.receipts.map((receipt) =>
        receipt.id === receiptId ? { ...receipt, printedAt: reply.printedAt ?? receipt.printedAt, lastPrintedAt: reply.lastPrintedAt ?? receipt.lastPrintedAt, prints: reply.prints ?? receipt.prints } : receipt,
      ),
    });
    setAnswer((previous) => (previous ? { ...previous, rows: previous.rows.map((row) => (row.id === dealId ? merge(row) : row)) } : previous));
    setFresher((map) => {
      const copy = map.get(dealId);
      return copy ? new Map(map).set(dealId, merge(copy)) : map;
    });
    setOpen((previous) => (previous && previous.deal.id === dealId ? { ...previous, deal: merge(previous.deal) } : previous));
  };
  const dialogs = (
    <>
      {step && PROTECTED[step.flow.kind] && (
        <AccessDialog
          key={`${step.flow.kind}:${step.deal.id}`}
          scope={`${PROTECTED[step.flow.kind]![0]}${step.deal.id}`}
          title={PROTECTED[step.flow.kind]![1]}
          onSuccess={() => {
            setAskingStep(null);
            setOpen(step);
          }}
          onClose={() => setAskingStep(null)}
        />
      )}
      {open?.flow.kind === 'commission' && (
        <CommissionDialog deal={current(open.deal)} collectAll={open.flow.collectAll} onClose={() => closeDialog(true)} onSaved={saved} onRefused={refused} />
      )}
      {open?.flow.kind === 'payments' && (
        <PaymentsDialog
          deal={current(open.deal)}
          onClose={() => closeDialog(true)}
          onSaved={saved}
          onRefused={refused}
          onPrint={(receiptId) => {
            printNumber.current += 1;
            setPrinting({ deal: current(open.deal), receiptId, key: printNumber.current });
          }}
          onCorrect={(receiptId) => {
            const deal = open.deal;
            setOpen(null);
            start({ kind: 'correction', receiptId }, deal);
          }}
        />
      )}
      {open?.flow.kind === 'correction' && (
        <CorrectionDialog deal={current(open.deal)} receiptId={open.flow.receiptId} onClose={() => closeDialog(true)} onSaved={saved} onRefused={refused} />
      )}
      {open?.flow.kind === 'refund' && <RefundDialog deal={current(open.deal)} onClose={() => closeDialog(true)} onSaved={saved} onRefused={refused} />}
      {open?.flow.kind === 'return' && (
        <ReturnDialog
          deal={current(open.deal)}
          onClose={() => closeDialog(true)}
          onSaved={saved}
          onRefused={refused}
          onReturned={(offer) => {
            onPropertyChanged?.();
            setReopen(offer);
          }}
          onReturnedToEdit={
            onOpenEditor
              ? () => {
                  const propertyId = open.deal.propertyId;
                  closeDialog(false);
                  onPropertyChanged?.();
                  onOpenEditor(propertyId);
                }
              : undefined
          }
        />
      )}
      {reopen && (
        <ReopenDialog
          offer={reopen}
          onClose={() => setReopen(null)}
          onReopened={(text) => {
            setReopen(null);
            tell(text);
          }}
        />
      )}
      {printing && (
        <ReceiptSheet
          key={printing.key}
          deal={printing.deal}
          receiptId={printing.receiptId}
          onDone={() => setPrinting((now) => (now?.key === printing.key ? null : now))}
          onPrinted={(receiptId, reply) => printed(printing.deal.id, receiptId, reply)}
          onNotRecorded={tell}
        />
      )}
    </>
  );

  if (!granted) {
    return (
      <div className="finance-page">
        <PageTitle title="السعي والمقبوضات" description="سعي المكتب المتفق عليه، وما قُبض منه، والمتبقي." />
        {asking ? (
          <AccessDialog
            scope="finance"
            title="الدخول إلى السعي والمقبوضات"
            onSuccess={() => {
              setAsking(false);
              setGranted(true);
            }}
            onClose={() => setAsking(false)}
          />
        ) : (
          <Button tone="primary" onClick={() => setAsking(true)}>
            الدخول إلى السعي والمقبوضات
          </Button>
        )}
      </div>
    );
  }

  const firstLoading = answer === null;
  const periodLoading = applied !== null && applied.period !== query.period;
  const chartLoading = applied !== null && (applied.chart !== chart || (chart === 'months' && applied.year !== year));
  const filtering = search !== '' || due !== '' || type !== '';
  const years = answer?.years.length ? answer.years : [today.slice(0, 4)];
  const both = answer?.usd != null;
  const dinarsOnly = !both;
  const pendingCount = answer?.dueCounts.pending ?? 0;
  const resetPage = () => setPage(1);

  return (
    <div className="finance-page">
      <PageTitle title="السعي والمقبوضات" description="سعي المكتب المتفق عليه، وما قُبض منه، والمتبقي." />
      {error && (
        <div className="alert" role="alert">
          <span>{error}</span>
          <Button onClick={() => setReload((n) => n + 1)}>إعادة المحاولة</Button>
        </div>
      )}
      {pendingCount > 0 && (
        <Alert tone="info">
          {`${arabicCount(pendingCount, NOUNS.transactions)} بانتظار ضبط السعي؛ إجمالي السعي والمتبقي لا يشملها حتى إكمال بياناتها.`}{' '}
          <Button
            onClick={() => {
              setDue('pending');
              resetPage();
              showList();
            }}
          >
            {`عرض المعاملات (${pendingCount})`}
          </Button>
        </Alert>
      )}
      {answer && answer.endingLeases > 0 && (
        <Alert tone="info">
          {`إيجارات تنتهي خلال ${arabicCount(30, NOUNS.days)} أو انتهت: `}
          <strong>{answer.endingLeases}</strong>
          {'. أعِد العقار للمعروض عند الإخلاء.'}{' '}
          <Button
            onClick={() => {
              setType('rent');
              resetPage();
              showList();
            }}
          >
            عرض الإيجارات
          </Button>
        </Alert>
      )}
      <div className="finance-choices">
        <SelectField label="ملخص المقبوض" value={summaryKind} onChange={(value) => setSummaryKind(value === 'year' ? 'year' : 'month')} options={[['month', 'خلال شهر'], ['year', 'خلال سنة']]} emptyText="" />
        <SelectField label="السنة المالية" value={year} onChange={setYear} options={years.map((y) => [y, y] as const)} emptyText="" />
        {summaryKind === 'month' && (
          <SelectField label="الشهر" value={month} onChange={setMonth} options={MONTH_NAMES.map((name, index) => [String(index + 1).padStart(2, '0'), name] as const)} emptyText="" />
        )}
      </div>
      <div className="finance-groups">
        <FigureGroup title={both ? 'بالدينار' : null} unit="د.ع" figures={answer ?? { collected: 0n, refunded: 0n, remaining: 0n, refundDue: 0n, values: [] }} periodLoading={periodLoading} firstLoading={firstLoading} />
        {answer?.usd && <FigureGroup title="بالدولار" unit="$" figures={answer.usd} periodLoading={periodLoading} firstLoading={firstLoading} />}
      </div>
      <p className="finance-refunded">
        {'المردود فعلياً خلال الفترة: '}
        {periodLoading || firstLoading ? PLACEHOLDER : <Amount value={answer.refunded} unit="د.ع" />}
        {answer?.usd && (
          <>
            {' و'}
            {periodLoading ? PLACEHOLDER : <Amount value={answer.usd.refunded} unit="$" />}
          </>
        )}
        {'. المتبقي وواجب الإرجاع يشملان جميع الفترات؛ صافي المقبوض ليس قيمة العقارات ولا ربحاً محاسبياً.'}
      </p>
      <details className="finance-movement">
        <summary>عرض حركة المقبوض والرسم الشهري والسنوي</summary>
        <section className="panel" aria-label="حركة المكتب">
          <h3>حركة المكتب</h3>
          <div className="finance-choices">
            <SelectField label="عرض حسب" value={chart} onChange={(value) => setChart(value === 'years' ? 'years' : 'months')} options={[['months', 'الأشهر'], ['years', 'السنوات']]} emptyText="" />
            {chart === 'months' && <SelectField label="السنة" value={year} onChange={setYear} options={years.map((y) => [y, y] as const)} emptyText="" />}
          </div>
          {!answer || chartLoading ? <Loading /> : <Chart answer={answer} today={today} />}
        </section>
      </details>
      <h2 ref={listTitle} tabIndex={-1} className="finance-list-title">
        العقارات المنجزة ومستحقات المكتب
      </h2>
      <div className="finance-quick" role="group" aria-label="تصفية سريعة">
        <Button aria-pressed={due === ''} onClick={() => { setDue(''); resetPage(); }}>
          {`الكل (${answer?.total ?? 0})`}
        </Button>
        {DUE_WORDS.filter((word) => word !== 'settled' || (answer?.dueCounts.settled ?? 0) > 0 || due === 'settled').map((word) => (
          <Button key={word} aria-pressed={due === word} onClick={() => { setDue(word); resetPage(); }}>
            {`${DUE_LABELS[word]} (${answer?.dueCounts[word] ?? 0})`}
          </Button>
        ))}
      </div>
      <div className="finance-filters">
        <SearchField value={searchText} onChange={(value) => { setSearchText(value); resetPage(); }} label="ابحث بالعقار أو اسم الطرف أو رقمه" />
        <SelectField label="تصفية حسب المعاملة" value={type} onChange={(value) => { setType(value); resetPage(); }} options={Object.entries(TYPE_LABELS) as [DealType, string][]} emptyText="جميع المعاملات" />
        <SelectField
          label="حالة المستحقات"
          value={due}
          onChange={(value) => { setDue(value as DueStatus | ''); resetPage(); }}
          options={DUE_WORDS.map((word) => [word, `${DUE_LABELS[word]} (${answer?.dueCounts[word] ?? 0})`] as const)}
          emptyText="جميع المستحقات"
        />
      </div>
      <p className="muted">حالة المستحقات حسب إجمالي السعي المتفق عليه، وقد يشمل أشهراً قادمة. الرسم والإجماليات لجميع المعاملات.</p>
      <StatusText text={filtering && answer && !busy ? (answer.found > 0 ? `النتائج: ${arabicCount(answer.found, NOUNS.transactions)}` : 'لا توجد نتائج') : ''} />
      {dialogs}
      {firstLoading ? (
        <Loading />
      ) : answer.found === 0 ? (
        filtering ? (
          <EmptyState title="لا توجد معاملات بهذه التصفية" detail="غيّر البحث أو التصفية لعرض بقية المعاملات." />
        ) : (
          <EmptyState
            title="لا توجد معاملات مسجلة بعد"
            detail="عند إغلاق صفقة عقار، تظهر هنا مع سعي المكتب ودفعاته."
            action={<Button onClick={() => openPage('directory')}>الذهاب إلى العقارات</Button>}
          />
        )
      ) : (
        <>
          <div className={busy ? 'finance-table-wrap busy' : 'finance-table-wrap'} aria-busy={busy} inert={busy ? true : undefined}>
            <table className="finance-table">
              <thead>
                <tr>
                  <th>المعاملة والعقار</th>
                  <th>الطرف</th>
                  <th>{`نسبة المكتب ومستحقه${dinarsOnly ? ' (د.ع)' : ''}`}</th>
                  <th>{`ما استلمه المكتب والمتبقي${dinarsOnly ? ' (د.ع)' : ''}`}</th>
                  <th>حالة الصفقة والمستحقات</th>
                  <th>الإجراء</th>
                </tr>
              </thead>
              <tbody>
                {answer.rows.map((deal) => (
                  <DealRow key={deal.id} deal={deal} start={start} />
                ))}
              </tbody>
            </table>
          </div>
          <Pager page={answer.page} total={answer.found} size={PAGE_SIZE} onChange={setPage} />
        </>
      )}
    </div>
  );
}
