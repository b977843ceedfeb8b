export * from './Button';
export * from './Dialog';
export * from './containers';
export * from './fields';
export * from './focus';
export * from './Form';
export * from './amount';
