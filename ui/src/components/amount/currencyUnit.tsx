import { createContext, type ReactNode, useContext } from 'react';
import { currencyUnit } from '../../rules/money';

const CurrencyUnitContext = createContext<string>(currencyUnit(null));

/** Makes the unit of `currency` ("USD" gives "$", anything else "د.ع") the current unit inside. */
export function CurrencyUnitProvider({
  currency,
  children,
}: {
  currency: string | null | undefined;
  children: ReactNode;
}) {
  return (
    <CurrencyUnitContext.Provider value={currencyUnit(currency)}>{children}</CurrencyUnitContext.Provider>
  );
}

/** The current currency unit: "د.ع" outside any provider. */
export function useCurrencyUnit(): string {
  return useContext(CurrencyUnitContext);
}
