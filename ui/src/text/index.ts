export * from './count';
export * from './dates';
export * from './failure';
export * from './isolate';
