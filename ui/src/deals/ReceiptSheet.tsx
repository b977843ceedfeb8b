/**
 * The printed payment receipt ("وصل قبض") of one payment: its figures as they
 * stood when the payment was recorded, the amount in words, the copy mark when
 * it was printed before, on the paper chosen for receipts on this computer.
 * A confirmed print is marked here and counted in the office data (retried
 * once); a cancelled print counts nowhere.
 */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { backendClient } from '../backend';
import { Amount, CurrencyUnitProvider, LtrText } from '../components/amount';
import { dealCurrency } from '../rules/money';
import { displayDate, frontEndToday } from '../text/dates';
import { amountInWords } from './amountWords';
import type { Deal, DealType } from './model';
import { PrintFrame } from '../print/PrintFrame';
import type { PrintHost } from '../print/printOutcome';
import {
  addPrinted,
  cleanPayerName,
  printedBefore,
  propertyNumber,
  readPaper,
  readPrinted,
  receiptFigures,
  receiptKey,
  receiptNumber,
} from './receiptFigures';

export const RECEIPT_LABEL = 'وصل قبض';
export const PRINT_NOT_RECORDED =
  'تعذر تسجيل طباعة الوصل في بيانات المكتب، فقد يطبعه جهاز آخر دون علامة «نسخة». أعد طباعته من هذا الجهاز بعد لحظات ليُسجَّل.';
const RETRY_MS = 1500;

const TRANSACTION_WORDS: Record<DealType, string> = { sale: 'بيع', rent: 'إيجار', swap: 'بدل / مقايضة', mortgage: 'رهن' };

/** Runs of digits joined by - , . : / or a space (and +numbers) set left to right inside Arabic text. */
function ltrDigitRuns(text: string): ReactNode[] {
  return text.split(/(\+?[0-9]+(?:[-,.:/ ][0-9]+)*)/).map((piece, index) => (index % 2 === 1 ? <LtrText key={index}>{piece}</LtrText> : piece));
}

export interface PrintedReply {
  printedAt?: string;
  lastPrintedAt?: string;
  prints?: number;
}

export interface ReceiptSheetProps {
  deal: Deal;
  receiptId: string;
  onDone: () => void;
  onPrinted: (receiptId: string, reply: PrintedReply) => void;
  onNotRecorded: (message: string) => void;
  printHost?: PrintHost;
}

export function ReceiptSheet({ deal, receiptId, onDone, onPrinted, onNotRecorded, printHost }: ReceiptSheetProps) {
  const [copy, setCopy] = useState<boolean | null>(null);
  const [paper] = useState(readPaper);
  const [today] = useState(() => frontEndToday());
  const opened = useRef(deal);
  const callbacks = useRef({ onDone, onPrinted, onNotRecorded });
  callbacks.current = { onDone, onPrinted, onNotRecorded };
  const held = deal.receipts.some((item) => item.id === receiptId);

  useEffect(() => {
    if (!held) {
      callbacks.current.onDone();
      return undefined;
    }
    let live = true;
    const local = readPrinted();
    if (printedBefore(opened.current, receiptId, local)) {
      setCopy(true);
      return undefined;
    }
    backendClient.deal(opened.current.id).then(
      (fresh) => live && setCopy(printedBefore(fresh as Deal, receiptId, local)),
      () => live && setCopy(true),
    );
    return () => {
      live = false;
    };
  }, [held, receiptId]);

  if (!held || copy === null) return null;
  const figures = receiptFigures(deal, receiptId);
  if (!figures) return null;
  const receipt = deal.receipts.find((item) => item.id === receiptId)!;
  const currency = dealCurrency(deal.currency);
  const words = amountInWords(figures.amount, currency);

  const record = async () => {
    addPrinted(receiptKey(receipt));
    const send = () => backendClient.receiptPrinted(deal.id, receiptId) as Promise<PrintedReply>;
    try {
      callbacks.current.onPrinted(receiptId, await send());
    } catch {
      await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
      try {
        callbacks.current.onPrinted(receiptId, await send());
      } catch {
        callbacks.current.onNotRecorded(PRINT_NOT_RECORDED);
      }
    }
  };

  const feeLabel = figures.feeAfterReturn ? 'إجمالي السعي (بعد إعادة العقار)' : figures.feeIsCurrent ? 'إجمالي السعي (الحالي)' : 'إجمالي السعي';
  const remainingLabel = figures.feeAfterReturn ? 'المتبقي (حسب السعي بعد الإعادة)' : figures.feeIsCurrent ? 'المتبقي (حسب السعي الحالي)' : 'المتبقي';

  return (
    <PrintFrame label={RECEIPT_LABEL} paper={paper} onDone={() => callbacks.current.onDone()} onUsed={() => void record()} printHost={printHost}>
      <CurrencyUnitProvider currency={currency}>
        <h2 className="print-title">{figures.correction ? 'وصل قبض مصحَّح' : 'وصل قبض'}</h2>
        {copy && <p className="print-copy">{ltrDigitRuns(`نسخة — طُبعت في ${displayDate(today)}`)}</p>}
        <p className="print-meta">
          <span>
            {'رقم الوصل: '}
            <LtrText>{receiptNumber(deal, receiptId)}</LtrText>
          </span>
          <span>
            {'التاريخ: '}
            <LtrText>{displayDate(receipt.date)}</LtrText>
          </span>
        </p>
        <dl className="print-rows">
          <dt>استُلم من</dt>
          <dd>
            {cleanPayerName(deal.buyer)}
            {deal.phone && (
              <>
                {' · '}
                <LtrText>{deal.phone}</LtrText>
              </>
            )}
          </dd>
          <dt>عن</dt>
          <dd>
            {`سعي المكتب عن ${TRANSACTION_WORDS[deal.type]} عقار في `}
            <bdi>{deal.title}</bdi>{' '}
            <span className="print-keep">
              {'· رقم العقار '}
              <LtrText>{propertyNumber(deal.propertyId)}</LtrText>
            </span>
          </dd>
        </dl>
        <div className="print-amount">
          <strong>
            <Amount value={figures.amount} />
          </strong>
          {words && <p>{words}</p>}
          {figures.correction && (
            <p className="print-note">
              {'المبلغ الأصلي '}
              <Amount value={figures.correction.original} />
              {'، صُحّح في '}
              {ltrDigitRuns(figures.correction.on)}
            </p>
          )}
        </div>
        <dl className="print-rows print-totals">
          <dt>{feeLabel}</dt>
          <dd>
            <Amount value={figures.fee} />
          </dd>
          <dt>المقبوض حتى هذا الوصل</dt>
          <dd>
            <Amount value={figures.paidSoFar} />
          </dd>
          <dt>{remainingLabel}</dt>
          <dd>
            <Amount value={figures.remaining} />
          </dd>
        </dl>
        <div className="print-signatures">
          <span>توقيع المستلم وختم المكتب</span>
          <span>توقيع الدافع</span>
        </div>
      </CurrencyUnitProvider>
    </PrintFrame>
  );
}
