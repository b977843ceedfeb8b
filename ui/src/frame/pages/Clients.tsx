import { PageTitle } from '../../components/containers';

/** The Clients page; its content belongs to its own subsystem. */
export default function ClientsPage() {
  return <PageTitle title="طلبات الزبائن" />;
}
