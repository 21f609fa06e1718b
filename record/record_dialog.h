#pragma once

// The Record dialog: the provisioning record, newest first, with one filter box over
// serial number, MAC and addresses. It reads through a connection of its own on the
// window's thread and fetches rows as the table scrolls to them, so a record of 100,000
// rows opens and filters as fast as a small one. It follows the record as rows are written.

#include "record/record_store.h"

#include <QDialog>

class ProvisioningRecord;
class QLabel;
class QLineEdit;
class QSqlQueryModel;
class QTableView;

class RecordDialog : public QDialog
{
    Q_OBJECT

public:
    // The record must outlive the dialog.
    explicit RecordDialog(ProvisioningRecord &record, QWidget *parent = nullptr);
    ~RecordDialog() override;

    QLineEdit *filter_box;
    QTableView *table;
    QLabel *count_label; // "N rows", "N of M rows", and rows not written yet

private:
    // Runs the filter's query again and updates the count.
    void _refresh();

    ProvisioningRecord &_record;
    RecordStore _store;
    QString _open_error;
    QSqlQueryModel *_model;
    bool _columns_sized = false;
};
