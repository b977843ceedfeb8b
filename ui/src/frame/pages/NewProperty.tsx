import { PageTitle } from '../../components/containers';

/** The NewProperty page; its content belongs to its own subsystem. */
export default function NewPropertyPage() {
  return <PageTitle title="إضافة عقار" />;
}
