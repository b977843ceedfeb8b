/** The office profile as `office_get` answers it. */
export interface OfficeProfile {
  name: string;
  phone: string;
  address: string;
  footer: string;
  initialized: boolean;
}

export function readOffice(value: unknown): OfficeProfile {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const text = (key: string) => (typeof v[key] === 'string' ? (v[key] as string) : '');
  return {
    name: text('name'),
    phone: text('phone'),
    address: text('address'),
    footer: text('footer'),
    initialized: v.initialized === true,
  };
}
