/**
 * The message to a client about matching properties, its WhatsApp link, the
 * limits of the choice that goes into it, and the reasons the matches dialog
 * gives for each property. The request's internal notes never enter the
 * message.
 */
import { displayAmount, formatAmount, parseMoneyText } from '../rules/money';
import { phoneLocalForm } from '../rules/phone';
import type { Property } from '../backend/propertyRecord';
import { matchesMessage, type OfficeProfile } from '../properties/listingText';
import { PERIOD_SELECT_LABELS, type Client } from './clientModel';
import { convertedPrice, propertyMonths, requestMonths } from './matching';

/** The click-to-chat service: "/", the number and "?text=" with the message are appended. */
export const WHATSAPP_ADDRESS = 'https://wa.me';
export const CHOICE_LIMIT = 5;
export const LINK_LIMIT = 2000;

/** The client's WhatsApp number ("964" and the ten digits after the leading 0), or null for a number that is no Iraqi mobile. */
export function whatsappNumber(phone: string): string | null {
  const local = phoneLocalForm(phone);
  return local !== null && /^07[0-9]{9}$/.test(local) ? `964${local.slice(1)}` : null;
}

/** The link that opens a chat with the number and the message typed in. Every part is encoded. */
export function whatsappLink(number: string, message: string): string {
  return `${WHATSAPP_ADDRESS}/${encodeURIComponent(number)}?text=${encodeURIComponent(message)}`;
}

/** The message about the chosen properties, in the dialog's list order. */
export function clientMessage(client: Pick<Client, 'name'>, chosen: readonly Property[], office: Partial<OfficeProfile>): string {
  return matchesMessage(chosen, { name: office.name ?? '', phone: office.phone ?? '' }, client.name);
}

/** The chosen properties of `ids` in list order. */
export function inListOrder(list: readonly Property[], ids: ReadonlySet<string>): Property[] {
  return list.filter((property) => ids.has(property.id));
}

/** Whether a choice fits: at most five, and with a WhatsApp number a link of at most 2000 characters. */
export function choiceFits(client: Client, list: readonly Property[], ids: ReadonlySet<string>, office: Partial<OfficeProfile>): boolean {
  if (ids.size > CHOICE_LIMIT) return false;
  const number = whatsappNumber(client.phone);
  if (number === null) return true;
  return whatsappLink(number, clientMessage(client, inListOrder(list, ids), office)).length <= LINK_LIMIT;
}

/** The first choice: same-period matches in list order, each kept while the choice still fits. */
export function initialChoice(client: Client, same: readonly Property[], list: readonly Property[], office: Partial<OfficeProfile>): Set<string> {
  const chosen = new Set<string>();
  for (const property of same) {
    if (chosen.size >= CHOICE_LIMIT) break;
    const next = new Set(chosen).add(property.id);
    if (choiceFits(client, list, next, office)) chosen.add(property.id);
  }
  return chosen;
}

/** The choice fitted again (once the office profile is known): walking the list, each chosen one kept while it still fits. */
export function refitChoice(client: Client, list: readonly Property[], chosen: ReadonlySet<string>, office: Partial<OfficeProfile>): Set<string> {
  const kept = new Set<string>();
  for (const property of list) {
    if (!chosen.has(property.id)) continue;
    const next = new Set(kept).add(property.id);
    if (choiceFits(client, list, next, office)) kept.add(property.id);
  }
  return kept;
}

/** Why a property is blocked: by the count, by the length of the link, or not at all. */
export function blockedBy(client: Client, list: readonly Property[], chosen: ReadonlySet<string>, property: Property, office: Partial<OfficeProfile>): 'count' | 'length' | null {
  if (chosen.has(property.id)) return null;
  if (chosen.size >= CHOICE_LIMIT) return 'count';
  return choiceFits(client, list, new Set(chosen).add(property.id), office) ? null : 'length';
}

const thousandths = (value: bigint): string => displayAmount(formatAmount(value));

/** The reasons a property suits the request, in their fixed order. */
export function matchReasons(client: Client, property: Property): string[] {
  const reasons: string[] = [];
  const r = requestMonths(client);
  const m = propertyMonths(property);
  const max = parseMoneyText(client.max);
  const e = convertedPrice(client, property);
  if (max.ok && e !== null) {
    const a = max.value - e;
    const suffix = m !== r ? ' بالمعادل للمقارنة' : '';
    if (a < 0n) reasons.push(`أعلى من الميزانية بـ ${thousandths(-a)} د.ع؛ ضمن هامش السعر${suffix}`);
    else if (a === 0n) reasons.push('عند الحد الأعلى للميزانية');
    else reasons.push(`أقل من الحد الأعلى للميزانية بـ ${thousandths(a)} د.ع${suffix}`);
  }
  if (client.maxArea !== '') {
    const area = parseMoneyText(property.specifications.areaSqm);
    const maxArea = parseMoneyText(client.maxArea);
    if (area.ok && maxArea.ok) {
      if (area.value > maxArea.value)
        reasons.push(`المساحة ${thousandths(area.value)} م²؛ أكبر من المطلوب بـ ${thousandths(area.value - maxArea.value)} م² ضمن هامش المساحة`);
      else reasons.push(`المساحة ${thousandths(area.value)} م² ضمن المطلوب حتى ${thousandths(maxArea.value)} م²`);
    }
  } else {
    reasons.push('نوع العقار والمعاملة مطابقان');
  }
  const period = property.offer.rentPaymentPeriod;
  if (client.type === 'rent' && period) {
    if (m === r) reasons.push(`مدة التسديد نفسها: ${PERIOD_SELECT_LABELS[period]}`);
    else reasons.push(`التسديد ${PERIOD_SELECT_LABELS[period]}؛ طلب الزبون ${PERIOD_SELECT_LABELS[client.period]}، ويحتاج موافقته`);
  }
  if (Object.values(client.criteria).some((value) => value !== '')) reasons.push('يستوفي المواصفات والخدمات المحددة في الطلب');
  return reasons;
}

/** The converted price text of an alternative ("المعادل للمقارنة: …"), or null. */
export function convertedText(client: Client, property: Property): string | null {
  const e = convertedPrice(client, property);
  return e === null ? null : thousandths(e);
}
