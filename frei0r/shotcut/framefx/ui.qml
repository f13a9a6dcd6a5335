// SPDX-License-Identifier: LGPL-2.1-or-later
import QtQml.Models 2.12
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

// The tone values show as -100..100 with 0 unchanged, the rectangle in percent
// of the frame; the filter keeps both as 0..1.
Shotcut.KeyframableFilter {
    property var toneParameters: ['brightness', 'contrast', 'saturation']
    // The rectangle's size by parameter number: MLT's XML writer drops
    // properties named width and height, and a saved project would lose it.
    property var rectangleParameters: ['left', 'top', '7', '8']
    // The filter's own initial values, in the order of keyframableParameters.
    property var initialValues: [0.5, 0.5, 0.5, 0, 0, 1, 1]

    function isTone(name) {
        return toneParameters.indexOf(name) >= 0;
    }

    function toFilter(name, shown) {
        return isTone(name) ? (shown + 100) / 200 : shown / 100;
    }

    function toShown(name, value) {
        return isTone(name) ? value * 200 - 100 : value * 100;
    }

    function sliderFor(name) {
        return {'brightness': brightnessSlider, 'contrast': contrastSlider, 'saturation': saturationSlider, 'left': leftSlider, 'top': topSlider, '7': widthSlider, '8': heightSlider}[name];
    }

    function buttonFor(name) {
        return {'brightness': brightnessKeyframesButton, 'contrast': contrastKeyframesButton, 'saturation': saturationKeyframesButton, 'left': leftKeyframesButton, 'top': topKeyframesButton, '7': widthKeyframesButton, '8': heightKeyframesButton}[name];
    }

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        for (var i in keyframableParameters) {
            var name = keyframableParameters[i];
            sliderFor(name).value = toShown(name, filter.getDouble(name, position));
            buttonFor(name).checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(name) > 0;
        }
        var effect = filter.get('effects');
        effectCombo.currentIndex = 0;
        for (var j = 0; j < effectModel.count; ++j) {
            if (effectModel.get(j).value === effect)
                effectCombo.currentIndex = j;
        }
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        for (var i in keyframableParameters)
            sliderFor(keyframableParameters[i]).enabled = enabled;
    }

    function updateSimpleKeyframes() {
        setControls();
        for (var i in keyframableParameters) {
            var name = keyframableParameters[i];
            updateFilter(name, toFilter(name, sliderFor(name).value), buttonFor(name), null);
        }
    }

    keyframableParameters: ['brightness', 'contrast', 'saturation', 'left', 'top', '7', '8']
    startValues: [0.5, 0.5, 0.5, 0, 0, 1, 1]
    middleValues: [0.5, 0.5, 0.5, 0, 0, 1, 1]
    endValues: [0.5, 0.5, 0.5, 0, 0, 1, 1]
    width: 350
    height: 300
    Component.onCompleted: {
        // A value a project leaves out is the filter's initial one: the
        // controls show it too.
        for (var i in keyframableParameters) {
            if (filter.isNew || filter.get(keyframableParameters[i]) === '')
                filter.set(keyframableParameters[i], initialValues[i]);
        }
        if (filter.isNew) {
            filter.set('effects', '');
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: ['effects', 'brightness', 'contrast', 'saturation', 'left', 'top', '7', '8']
            Layout.columnSpan: 3
            onBeforePresetLoaded: {
                resetSimpleKeyframes();
            }
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: qsTr('Effect')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: effectCombo

            implicitWidth: 200
            textRole: 'text'
            Layout.columnSpan: 2
            onActivated: {
                if (!blockUpdate)
                    filter.set('effects', effectModel.get(currentIndex).value);
            }

            model: ListModel {
                id: effectModel

                ListElement {
                    text: qsTr('None')
                    value: ''
                }

                ListElement {
                    text: qsTr('Grayscale')
                    value: 'grayscale'
                }

                ListElement {
                    text: qsTr('Diffuse')
                    value: 'diffuse'
                }

                ListElement {
                    text: qsTr('Edge sketch')
                    value: 'edgesketch'
                }

                ListElement {
                    text: qsTr('Black and white')
                    value: 'blackwhite'
                }

                ListElement {
                    text: qsTr('Negative')
                    value: 'negative'
                }

                ListElement {
                    text: qsTr('Relief (lower right)')
                    value: 'relieflowerright'
                }

                ListElement {
                    text: qsTr('Relief (upper left)')
                    value: 'reliefupperleft'
                }

                ListElement {
                    text: qsTr('Old photo')
                    value: 'oldphoto'
                }

                ListElement {
                    text: qsTr('Snow')
                    value: 'snow'
                }

                ListElement {
                    text: qsTr('Vertical fade')
                    value: 'verticalfade'
                }

                ListElement {
                    text: qsTr('Scatter')
                    value: 'scatter'
                }

                ListElement {
                    text: qsTr('Mosaic')
                    value: 'mosaic'
                }

                ListElement {
                    text: qsTr('Mirror left and right')
                    value: 'mirrorleftright'
                }

                ListElement {
                    text: qsTr('Flip up and down')
                    value: 'flipupdown'
                }

                ListElement {
                    text: qsTr('Vertical lines')
                    value: 'verticallines'
                }

                ListElement {
                    text: qsTr('Horizontal lines')
                    value: 'horizontallines'
                }

                ListElement {
                    text: qsTr('Gray edges')
                    value: 'grayedges'
                }

            }
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set('effects', '');
                effectCombo.currentIndex = 0;
            }
        }

        Label {
            text: qsTr('Brightness')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: brightnessSlider

            minimumValue: -100
            maximumValue: 100
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter('brightness', toFilter('brightness', value), brightnessKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: brightnessSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: brightnessKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, 'brightness', toFilter('brightness', brightnessSlider.value));
            }
        }

        Label {
            text: qsTr('Contrast')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: contrastSlider

            minimumValue: -100
            maximumValue: 100
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter('contrast', toFilter('contrast', value), contrastKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: contrastSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: contrastKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, 'contrast', toFilter('contrast', contrastSlider.value));
            }
        }

        Label {
            text: qsTr('Saturation')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: saturationSlider

            minimumValue: -100
            maximumValue: 100
            stepSize: 1
            decimals: 0
            onValueChanged: updateFilter('saturation', toFilter('saturation', value), saturationKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: saturationSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: saturationKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, 'saturation', toFilter('saturation', saturationSlider.value));
            }
        }

        Label {
            text: qsTr('Left')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: leftSlider

            minimumValue: 0
            maximumValue: 100
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter('left', toFilter('left', value), leftKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: leftSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: leftKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, 'left', toFilter('left', leftSlider.value));
            }
        }

        Label {
            text: qsTr('Top')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: topSlider

            minimumValue: 0
            maximumValue: 100
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter('top', toFilter('top', value), topKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: topSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: topKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, 'top', toFilter('top', topSlider.value));
            }
        }

        Label {
            text: qsTr('Width')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: widthSlider

            minimumValue: 0
            maximumValue: 100
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter('7', toFilter('7', value), widthKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: widthSlider.value = 100
        }

        Shotcut.KeyframesButton {
            id: widthKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, '7', toFilter('7', widthSlider.value));
            }
        }

        Label {
            text: qsTr('Height')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: heightSlider

            minimumValue: 0
            maximumValue: 100
            stepSize: 0.1
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter('8', toFilter('8', value), heightKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: heightSlider.value = 100
        }

        Shotcut.KeyframesButton {
            id: heightKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, '8', toFilter('8', heightSlider.value));
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
