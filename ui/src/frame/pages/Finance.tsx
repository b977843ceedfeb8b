import { PageTitle } from '../../components/containers';

/** The Finance page; its content belongs to its own subsystem. */
export default function FinancePage() {
  return <PageTitle title="السعي والمقبوضات" />;
}
