/** The application frame: boot, first start, login, lock and the workspace. */
export function App() {
  return <main id="app" />;
}
