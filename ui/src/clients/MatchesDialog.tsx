/**
 * The matches dialog of one open request: the suitable properties with their
 * reasons, the choice of up to five of them, and the message to the client,
 * sent through WhatsApp or copied. It changes nothing in the back end.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { backendClient } from '../backend';
import { openExternal } from '../backend/external';
import { Button } from '../components/Button';
import { Pager } from '../components/containers';
import { Dialog } from '../components/Dialog';
import { displayAmount } from '../rules/money';
import { arabicCount, NOUNS } from '../text/count';
import { failureText } from '../text/failure';
import { isolateNumbers } from '../text/isolate';
import type { Property } from '../backend/propertyRecord';
import type { OfficeProfile } from '../properties/listingText';
import { PERIOD_ADVERBS, propertyTitle, referenceCode, UNIT } from '../properties/labels';
import { PERIOD_AFTER_LABELS, type Client } from './clientModel';
import {
  blockedBy,
  CHOICE_LIMIT,
  clientMessage,
  convertedText,
  initialChoice,
  inListOrder,
  matchReasons,
  refitChoice,
  whatsappLink,
  whatsappNumber,
} from './clientMessage';
import type { RequestMatches } from './matching';

const SECTION_SIZE = 10;
const EMPTY_OFFICE: Partial<OfficeProfile> = { name: '', phone: '' };

export interface MatchesDialogProps {
  client: Client;
  matches: RequestMatches;
  onPreview: (property: Property) => void;
  onClose: () => void;
}

export function MatchesDialog({ client, matches, onPreview, onClose }: MatchesDialogProps) {
  const list = useMemo(() => [...matches.same, ...matches.alternative], [matches]);
  const [office, setOffice] = useState<Partial<OfficeProfile> | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(() => initialChoice(client, matches.same, list, EMPTY_OFFICE));
  const [pages, setPages] = useState({ same: 1, alternative: 1 });
  const [said, setSaid] = useState<string | null>(null);
  const [manual, setManual] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const number = whatsappNumber(client.phone);
  const profile = office ?? EMPTY_OFFICE;

  useEffect(() => {
    let live = true;
    const settle = (value: Partial<OfficeProfile>) => {
      if (!live) return;
      setOffice(value);
      setChosen((current) => refitChoice(client, list, current, value));
    };
    backendClient
      .office()
      .then((value) => {
        const o = (value ?? {}) as Record<string, unknown>;
        settle({ name: typeof o.name === 'string' ? o.name : '', phone: typeof o.phone === 'string' ? o.phone : '' });
      })
      .catch(() => settle(EMPTY_OFFICE));
    return () => {
      live = false;
    };
  }, [client, list]);

  const toggle = (property: Property, on: boolean) => {
    setChosen((current) => {
      const next = new Set(current);
      if (on) next.add(property.id);
      else next.delete(property.id);
      return next;
    });
    setSaid(null);
    setManual(null);
  };

  const message = () => clientMessage(client, inListOrder(list, chosen), profile);
  const phrase = arabicCount(chosen.size, NOUNS.properties);

  const copy = async (text: string, prefix: string) => {
    try {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(text);
      setManual(null);
      setSaid(`${prefix}نُسخت الرسالة؛ الصقها في المحادثة مع الزبون.`);
    } catch {
      setManual(text);
      setSaid(`${prefix}حدد نص الرسالة التالي وانسخه يدوياً.`);
    }
  };

  const send = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      const text = message();
      if (number === null) {
        await copy(text, '');
        return;
      }
      let opened = false;
      try {
        opened = await openExternal(whatsappLink(number, text));
      } catch {
        opened = false;
      }
      if (opened) {
        setManual(null);
        setSaid(`فُتح واتساب برسالة فيها ${phrase}.`);
      } else await copy(text, 'تعذر فتح واتساب. ');
    } catch (failure) {
      setSaid(failureText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const blockedByLength = list.some((property) => blockedBy(client, list, chosen, property, profile) === 'length');
  let status: string;
  if (said !== null) status = said;
  else if (chosen.size === 0) status = 'اختر عقاراً واحداً على الأقل للرسالة.';
  else {
    status = `في الرسالة: ${phrase}`;
    if (chosen.size >= CHOICE_LIMIT) status += ' (الحد 5)';
    else if (blockedByLength) status += ' · بلغت الرسالة أقصى طول؛ أرسل الباقي برسالة ثانية';
    if (number === null) status += ' · رقم الزبون ليس محمولاً عراقياً';
  }

  const section = (key: 'same' | 'alternative', title: string, items: Property[], line?: string) => {
    const last = Math.max(1, Math.ceil(items.length / SECTION_SIZE));
    const page = Math.min(pages[key], last);
    const shown = items.slice((page - 1) * SECTION_SIZE, page * SECTION_SIZE);
    return (
      <section className="matches-section" aria-label={title}>
        <h3>{title}</h3>
        {line && <p className="clients-hint">{line}</p>}
        {items.length === 0 ? (
          <p className="matches-empty">لا توجد عقارات ضمن هذه المجموعة حالياً.</p>
        ) : (
          <ul className="matches-list">
            {shown.map((property) => (
              <MatchItem
                key={property.id}
                client={client}
                property={property}
                alternative={key === 'alternative'}
                checked={chosen.has(property.id)}
                blocked={blockedBy(client, list, chosen, property, profile) !== null}
                onToggle={(on) => toggle(property, on)}
                onPreview={() => onPreview(property)}
              />
            ))}
          </ul>
        )}
        <Pager page={page} total={items.length} size={SECTION_SIZE} onChange={(next) => setPages((current) => ({ ...current, [key]: next }))} />
      </section>
    );
  };

  return (
    <Dialog title={`مطابقات طلب ${client.name}`} onClose={onClose} busy={busy} wide className="matches-dialog">
      <p className="dialog-lead">
        العروض ضمن الطلب الأصلي أولاً، ثم العروض ضمن الهامش. داخل كل مجموعة: الأقرب للمساحة المطلوبة، ثم الأقل سعراً. المواصفات المحددة في الطلب تبقى شرطاً.
      </p>
      {section('same', 'العقارات المطابقة', matches.same)}
      {client.type === 'rent' &&
        section('alternative', 'بدائل بمدة تسديد مختلفة', matches.alternative, 'المبلغ وفترة الدفع كما يطلبهما المالك؛ المعادل للمقارنة فقط.')}
      {manual !== null && (
        <label className="field manual-copy">
          <span className="field-label">نص الرسالة للنسخ اليدوي</span>
          <textarea className="input textarea" rows={8} readOnly value={manual} onFocus={(event) => event.currentTarget.select()} />
        </label>
      )}
      <div className="dialog-actions matches-actions">
        <p className="matches-status" role="status">
          {isolateNumbers(status)}
        </p>
        <Button tone="primary" busy={busy} disabled={chosen.size === 0 || office === null} onClick={() => void send()}>
          {number !== null ? 'إرسال عبر واتساب' : 'نسخ الرسالة'}
        </Button>
      </div>
    </Dialog>
  );
}

function MatchItem({
  client,
  property,
  alternative,
  checked,
  blocked,
  onToggle,
  onPreview,
}: {
  client: Client;
  property: Property;
  alternative: boolean;
  checked: boolean;
  blocked: boolean;
  onToggle: (on: boolean) => void;
  onPreview: () => void;
}) {
  const title = propertyTitle(property);
  const period = property.offer.rentPaymentPeriod;
  const converted = alternative && period ? convertedText(client, property) : null;
  return (
    <li className="match-item" data-property-id={property.id}>
      <input
        type="checkbox"
        className="match-tick"
        aria-label={`إضافة ${title} إلى الرسالة`}
        checked={checked}
        disabled={blocked}
        onChange={(event) => onToggle(event.target.checked)}
      />
      <div className="match-body">
        <strong className="match-title">{title}</strong>
        <ul className="match-reasons">
          {matchReasons(client, property).map((reason) => (
            <li key={reason}>{isolateNumbers(reason)}</li>
          ))}
        </ul>
        <div className="match-facts">
          {isolateNumbers(
            `${displayAmount(property.offer.askingPrice)} ${UNIT}${period ? ` ${PERIOD_ADVERBS[period]}` : ''} · ${displayAmount(property.specifications.areaSqm)} م² · رقم العقار ${referenceCode(property.id)}`,
          )}
        </div>
        {converted !== null && (
          <div className="match-converted">{isolateNumbers(`المعادل للمقارنة: ${converted} ${UNIT} ${PERIOD_AFTER_LABELS[client.period]}`)}</div>
        )}
      </div>
      <Button tone="ghost" className="match-preview" onClick={onPreview}>
        معاينة العقار
      </Button>
    </li>
  );
}
