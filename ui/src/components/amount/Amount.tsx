import { displayAmount, displaySignedAmount, type FeeRule, monthlyForRule } from '../../rules/money';
import { useCurrencyUnit } from './currencyUnit';
import { LtrText } from './LtrText';

/**
 * An amount with its unit, kept together on one line: a BigInt count of
 * thousandths (shown with U+2212 when negative) or a money text. `unit` left
 * out means the current currency unit; null shows no unit.
 */
export function Amount({ value, unit }: { value: bigint | string; unit?: string | null }) {
  const current = useCurrencyUnit();
  const shownUnit = unit === undefined ? current : unit;
  const text = typeof value === 'bigint' ? displaySignedAmount(value) : displayAmount(value);
  return (
    <span className="amount">
      <LtrText>{text}</LtrText>
      {shownUnit !== null ? ` ${shownUnit}` : null}
    </span>
  );
}

/** The monthly amount of a rent commission under its fee rule, "≈ " when rounded. */
export function MonthlyAmount({ monthly, rule }: { monthly: string; rule: FeeRule }) {
  const shown = monthlyForRule(monthly, rule);
  if (!shown) return <Amount value={monthly} />;
  return (
    <>
      {shown.about ? '≈ ' : null}
      <Amount value={shown.value} />
    </>
  );
}
