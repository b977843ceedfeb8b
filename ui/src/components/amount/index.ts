export { Amount, MonthlyAmount } from './Amount';
export { AmountField, type AmountFieldProps } from './AmountField';
export { CurrencyUnitProvider, useCurrencyUnit } from './currencyUnit';
export { LtrText } from './LtrText';
export { readAmountInput } from './amountInput';
export { KeptNumbers } from './KeptNumbers';
